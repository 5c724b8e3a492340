// Folders outside every protected folder that a symbolic link below one leads to. A web server
// that follows links serves what they hold as part of the site, so protection watches and judges
// them too. Links inside such a folder are not followed again, so no chain of links widens the
// watch further; "/" and a folder that holds a protected folder are never taken (a link back up
// would make the whole tree the site), nor the data folder or one that holds it (its quarantine
// holds the threats already taken), nor a file system of the kernel's own state; and at most
// kMax folders are taken, holding at most kMaxFolders folders in all, whatever a site's links say:
// a link to a large tree (/usr) must not spend the watches the sites themselves need.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace webward {

class TLinkedFolders {
public:
    static constexpr std::size_t kMax = 32;
    static constexpr std::size_t kMaxFolders = 4096;

    struct TAdmission {
        enum { kAdmitted, kNotALinkToAFolder, kInside, kKnown, kRefused } Result;
        std::string Target;   // where the link leads (OS bytes, links resolved)
        std::string Message;  // for the log, when admitted or refused
    };

    // Whether the link at `osLink` leads to a folder to protect as well; `protectedReal` are the
    // protected folders and `dataReal` the data folder, as the kernel names them. Taken folders
    // are remembered. Thread-safe.
    TAdmission Admit(const std::string& osLink, const std::vector<std::string>& protectedReal, const std::string& dataReal);

    // True when `osReal` is a taken folder or lies below one. Thread-safe.
    bool Within(const std::string& osReal) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> folders_;  // under mutex_
    std::size_t foldersBelow_ = 0;      // the taken folders and every folder in them; under mutex_
    std::unordered_set<std::string> tooLarge_;  // refused for the folders they hold; under mutex_
    bool toldFull_ = false;             // under mutex_
};

}  // namespace webward
