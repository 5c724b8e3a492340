/*
 * Decides whether a symbolic link brings the folder it leads to under protection, and remembers
 * the folders taken. Admit resolves the link and refuses by place and file system, checks the
 * taken folders under mutex_, counts the tree without the lock, then locks again to check once
 * more and store. Within asks the same list. No folder is dropped from it, so both limits run over
 * the life of the object.
 */
#include "protect/LinkedFolders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/Descriptor.h"
#include "platform/FileSystem.h"

namespace webward {

TLinkedFolders::TAdmission TLinkedFolders::Admit(const std::string& osLink, const std::vector<std::string>& protectedReal,
                                                 const std::string& dataReal) {
    struct stat link {};
    struct stat target {};
    if (lstat(osLink.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || stat(osLink.c_str(), &target) != 0 ||
        !S_ISDIR(target.st_mode)) {
        return {TAdmission::kNotALinkToAFolder, "", ""};
    }
    const std::string real = RealPathOf(osLink);
    const auto below = [&](const std::string& folder) { return IsAtOrBelow(real, folder); };
    // Asked before the opposite test, because a protected folder itself would pass both. With
    // /srv/www protected, a link to /srv/www/img is inside, one to /srv is refused below, and one
    // to /srv/lib goes on.
    if (std::any_of(protectedReal.begin(), protectedReal.end(), below)) return {TAdmission::kInside, real, ""};
    const std::string said = "link " + osLink + " leads out of the protected folders to " + real;
    const auto holds = [&](const std::string& folder) { return IsAtOrBelow(folder, real); };
    if (real == "/" || std::any_of(protectedReal.begin(), protectedReal.end(), holds)) {
        return {TAdmission::kRefused, real, said + ", which holds a protected folder: not followed"};
    }
    if (IsAtOrBelow(real, dataReal) || IsAtOrBelow(dataReal, real)) {
        return {TAdmission::kRefused, real, said + ", which holds protection's data folder: not followed"};
    }
    const TFd folder(open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Ok() || IsPseudoFileSystem(folder.Get())) return {TAdmission::kRefused, real, said + ", which holds no files of a site: not followed"};
    {
        std::lock_guard lock(mutex_);
        // Works in one direction: with /data/img taken, /data/img/x is known, but /data is a new
        // folder and is counted in full.
        if (std::any_of(folders_.begin(), folders_.end(), [&](const std::string& taken) { return IsAtOrBelow(real, taken); })) {
            return {TAdmission::kKnown, real, ""};
        }
        // Said once each: every walk finds the same links again.
        if (tooLarge_.contains(real)) return {TAdmission::kRefused, real, ""};
        if (folders_.size() >= kMax) {
            // Said once: a site with a thousand links must not fill the log.
            if (toldFull_) return {TAdmission::kRefused, real, ""};
            toldFull_ = true;
            return {TAdmission::kRefused, real,
                    said + ": not followed, " + std::to_string(kMax) + " folders reached through links are protected already"};
        }
    }
    // Counted up to what the budget allows, links not followed, as the watch would go.
    std::size_t folders = 1;
    {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::recursive_directory_iterator it(real, fs::directory_options::skip_permission_denied, error);
        // Stops at kMaxFolders + 1, which is over the budget even when nothing is taken yet, so a
        // huge tree is not walked to its end.
        for (; !error && it != fs::recursive_directory_iterator() && folders <= kMaxFolders; it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) ++folders;
        }
    }
    std::lock_guard lock(mutex_);
    // Another thread may have taken it while this one counted.
    if (std::any_of(folders_.begin(), folders_.end(), [&](const std::string& taken) { return IsAtOrBelow(real, taken); })) {
        return {TAdmission::kKnown, real, ""};
    }
    // With 4000 folders taken, a tree of 96 still fits and one of 97 is refused.
    if (foldersBelow_ + folders > kMaxFolders) {
        // The set is capped too; a folder that no longer fits in it is counted and reported again
        // at the next walk.
        if (tooLarge_.size() < kMaxFolders) tooLarge_.insert(real);
        return {TAdmission::kRefused, real,
                said + ": not followed, it holds more folders than the " + std::to_string(kMaxFolders) +
                    " that links may bring under watch in all"};
    }
    folders_.push_back(real);
    foldersBelow_ += folders;
    return {TAdmission::kAdmitted, real, said + ", which is protected too"};
}

bool TLinkedFolders::Within(const std::string& osReal) const {
    std::lock_guard lock(mutex_);
    return std::any_of(folders_.begin(), folders_.end(), [&](const std::string& folder) { return IsAtOrBelow(osReal, folder); });
}

}  // namespace webward
