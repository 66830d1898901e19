#pragma once
// A small JSON reader for the tests of the check's --json documents: the
// whole grammar (RFC 8259), numbers as doubles, objects keeping their order.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object;

    bool is_null() const { return kind == Kind::null; }
    bool has(const std::string& key) const;
    // The member named key; a null value when there is none.
    const JsonValue& operator[](const std::string& key) const;
    const JsonValue& operator[](std::size_t index) const { return array.at(index); }
};

// The document in text, or an error: the offset of the first byte that
// does not fit the grammar (a document must be one value, with nothing but
// white space after it).
struct JsonDocument {
    JsonValue value;
    std::string error;  // empty when the text is one well-formed value
};

JsonDocument read_json(const std::string& text);
