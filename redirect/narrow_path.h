#pragma once
// The narrow form of a game path: its bytes in the OEM code page, the form in
// which the MHR method remembers and tests loose files.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The game path (non-null, NUL-terminated UTF-16) in the OEM code page. A
// character the code page lacks becomes its default character. An empty path,
// or one the code page conversion rejects, gives the empty string. May throw
// std::bad_alloc: the result is a std::string, on the heap unless it fits the
// string's own small buffer (15 bytes with this library).
std::string to_narrow_path(const wchar_t* game_path);

// A narrow path held in an inline buffer when it fits (most paths do) and on
// the heap otherwise, so that the common request allocates nothing. Lives on
// the caller's stack; not copyable.
class NarrowPathBuffer {
public:
    static constexpr std::size_t inline_capacity = 512;

    NarrowPathBuffer() = default;
    NarrowPathBuffer(const NarrowPathBuffer&) = delete;
    NarrowPathBuffer& operator=(const NarrowPathBuffer&) = delete;

    // Holds the narrow form of the game path, as to_narrow_path makes it.
    // Throws std::bad_alloc only for a path longer than the inline buffer.
    void convert(const wchar_t* game_path);

    // Holds a copy of text. Throws std::bad_alloc only for a text longer than
    // the inline buffer.
    void assign(std::string_view text);

    std::string_view view() const noexcept {
        return on_heap_ ? std::string_view(heap_) : std::string_view(inline_, size_);
    }

private:
    char inline_[inline_capacity];
    std::size_t size_ = 0;
    bool on_heap_ = false;
    std::string heap_;
};

// A narrow path turned back into UTF-16 in the OEM code page it was made in,
// held in an inline buffer when it fits (most paths do) and on the heap
// otherwise. Lives on the caller's stack; not copyable.
class WidePathBuffer {
public:
    static constexpr std::size_t inline_capacity = 512;

    WidePathBuffer() = default;
    WidePathBuffer(const WidePathBuffer&) = delete;
    WidePathBuffer& operator=(const WidePathBuffer&) = delete;

    // Holds the UTF-16 text of narrow (the empty text for an empty one).
    // False when narrow holds a zero byte or bytes that are no text of the
    // code page, or memory runs out; the held text is then empty.
    bool decode(std::string_view narrow) noexcept;

    // The held text, NUL-terminated.
    const wchar_t* c_str() const noexcept { return heap_ ? heap_.get() : inline_; }

private:
    wchar_t inline_[inline_capacity] = {};
    std::unique_ptr<wchar_t[]> heap_;
};

// Whether the narrow path turns back into exactly the game path, so that a
// test of the narrow path is a test of the file the game opens. A character
// the OEM code page lacks, or names only by a best fit (U+0100 as "A", U+2019
// as "'"), does not come back.
bool narrow_path_names(std::string_view narrow_path, const wchar_t* game_path) noexcept;
