/*
 * Finds an identifier for the running build by walking the ELF notes of the executable as mapped
 * in memory, and hashes the file on disk only when no build ID turns up there. Either way the raw
 * bytes go through HexText. An empty string means that both routes failed.
 */
#include "platform/ProgramIdentity.h"

#include <elf.h>
#include <link.h>
#include <sodium.h>

#include <cstring>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// The NT_GNU_BUILD_ID note among the program headers of the main executable (the first object
// dl_iterate_phdr gives).
int FindBuildId(dl_phdr_info* info, std::size_t, void* out) {
    auto& id = *static_cast<std::string*>(out);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        const char* at = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
        const char* end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            std::memcpy(&note, at, sizeof note);
            const char* name = at + sizeof note;
            // Name and descriptor are each padded to four bytes: a size of 5 gives (5 + 3) & ~3 =
            // 8, while 4 stays 4.
            const char* desc = name + ((note.n_namesz + 3) & ~3u);
            if (desc + note.n_descsz > end) break;
            // The length of 4 counts the terminating zero of "GNU", which memcmp compares too.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                id = HexText(std::string_view(desc, note.n_descsz));
                return 1;
            }
            at = desc + ((note.n_descsz + 3) & ~3u);
        }
    }
    return 1;  // only the main executable is looked at
}

}  // namespace

std::string ProgramBuildId() {
    std::string id;
    dl_iterate_phdr(FindBuildId, &id);
    if (!id.empty()) return id;
    std::string program;
    if (!ReadWhole("/proc/self/exe", program) || sodium_init() < 0) return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(program.data()), program.size());
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace webward
