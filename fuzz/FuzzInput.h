// Cutting one fuzz input into the pieces a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace webward::fuzz {

class TInput {
public:
    TInput(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    // The text up to the next separator byte 0xFF (or the end).
    std::string_view Piece() {
        const std::size_t at = rest_.find('\xFF');
        const std::string_view piece = rest_.substr(0, at);
        rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
        return piece;
    }
    bool Flag() {
        if (rest_.empty()) return false;
        const bool flag = rest_.front() & 1;
        rest_.remove_prefix(1);
        return flag;
    }
    std::string_view Rest() const { return rest_; }

private:
    std::string_view rest_;
};

}  // namespace webward::fuzz
