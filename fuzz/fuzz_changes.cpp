// The watcher's walk of a batch of change records: arbitrary actions and names.
#include <cstdint>
#include <memory>

#include "fuzz/FuzzInput.h"
#include "platform/MainThread.h"
#include "protect/DirectoryWatcher.h"

using namespace webward;

// Cuts the input at its 0xFF bytes into change records and hands them to the watcher as one batch.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both statics live through the whole run, so what the thread keeps from one input is still
    // there for the next.
    static TDeliveryLoop loop;
    static const std::shared_ptr<TWatchThread> thread = [] {
        auto made = std::make_shared<TWatchThread>(
            [](TFileOperation, const std::string&, const std::string&) {}, loop);
        made->SetParams("/nonexistent-webward-fuzz", true, 0x13, false);  // nothing is watched
        return made;
    }();
    fuzz::TInput input(data, size);
    std::vector<TChangeRecord> batch;
    while (!input.Rest().empty()) {
        const std::string_view piece = input.Piece();
        // Two separators in a row give an empty piece, which has no action byte to read.
        if (piece.empty()) continue;
        // The low three bits of the first byte are the action, 0 to 7, and the rest is the name:
        // byte 0x0A followed by "a.php" gives action 2 on "a.php".
        batch.push_back({static_cast<std::uint8_t>(piece[0]) % 8u, std::string(piece.substr(1))});
    }
    thread->HandleChanges("/site/", batch);
    return 0;
}
