/*
 * Turns JSON text into a tree of JsonValue by recursive descent in one forward pass, and looks
 * members up in the result. One cursor is shared by the reading methods: each takes up where the
 * last one stopped, moves past what it accepts and never backs up. The first character of a value
 * picks the method that reads it, and arrays and objects call back into that choice for their
 * elements. A false result passes straight up through the callers, leaving the cursor where
 * reading stopped, which is the position the error message gives.
 */
#include "json_reader.h"

#include <cstdlib>

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    bool document(JsonValue& out) {
        if (!value(out)) return false;
        space();
        // Only the end of the text may follow the value: "1 2" reads 1, skips the space and fails
        // at byte 2.
        return at_ == text_.size() || fail();
    }

    std::string error() const { return "not JSON at byte " + std::to_string(at_); }

private:
    // Changes nothing; it marks the places where a mismatch is found, and the cursor must stay put
    // after it for error().
    bool fail() { return false; }

    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // compare() cuts the range at the end of the text, so a text that ends inside the word is a
    // mismatch and not an overrun.
    bool word(const char* w) {
        const std::string s(w);
        if (text_.compare(at_, s.size(), s) != 0) return fail();
        at_ += s.size();
        return true;
    }

    // out must be a fresh JsonValue: the null branch relies on its default kind, and strings,
    // arrays and members are appended to what it holds.
    bool value(JsonValue& out) {
        space();
        if (at_ == text_.size()) return fail();
        const char c = text_[at_];
        if (c == '{') return object(out);
        if (c == '[') return array(out);
        if (c == '"') {
            out.kind = JsonValue::Kind::string;
            return string(out.string);
        }
        if (c == 't' || c == 'f') {
            out.kind = JsonValue::Kind::boolean;
            out.boolean = c == 't';
            return word(c == 't' ? "true" : "false");
        }
        if (c == 'n') return word("null");
        return number(out);
    }

    bool digits() {
        const std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ > from;
    }

    bool number(JsonValue& out) {
        const std::size_t from = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        // A leading zero stands alone: in "012" the number ends after 0, and the caller then fails
        // on the 1.
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return fail();
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) return fail();
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return fail();
        }
        out.kind = JsonValue::Kind::number;
        // The grammar is checked before this because strtod alone would also take forms such as
        // "inf" or "0x10".
        out.number = std::strtod(text_.substr(from, at_ - from).c_str(), nullptr);
        return true;
    }

    // The lead byte tells the length and each later byte carries six bits: 0xE9 becomes C3 A9.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool hex4(unsigned& code) {
        // The cursor never passes the end, so this unsigned difference cannot wrap.
        if (text_.size() - at_ < 4) return fail();
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else return fail();
        }
        return true;
    }

    bool string(std::string& out) {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fail();
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ == text_.size()) return fail();
            const char e = text_[at_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(code)) return false;
                    // A high surrogate must be followed at once by an escaped low one. D83D with
                    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (code >= 0xD800 && code < 0xDC00) {
                        unsigned low = 0;
                        if (!word("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) return fail();
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default: return fail();
            }
        }
        return fail();
    }

    bool array(JsonValue& out) {
        out.kind = JsonValue::Kind::array;
        ++at_;
        space();
        // The empty array is settled here because the loop demands a value after each comma, which
        // also refuses "[1,]".
        if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
        for (;;) {
            JsonValue item;
            if (!value(item)) return false;
            out.array.push_back(std::move(item));
            space();
            if (at_ == text_.size()) return fail();
            const char c = text_[at_++];
            if (c == ']') return true;
            if (c != ',') return fail();
        }
    }

    bool object(JsonValue& out) {
        out.kind = JsonValue::Kind::object;
        ++at_;
        space();
        if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
        for (;;) {
            space();
            std::string key;
            if (at_ == text_.size() || text_[at_] != '"' || !string(key)) return fail();
            space();
            if (at_ == text_.size() || text_[at_++] != ':') return fail();
            JsonValue item;
            if (!value(item)) return false;
            // Duplicate names are all kept, in the order of the text; lookups return the first.
            out.object.emplace_back(std::move(key), std::move(item));
            space();
            if (at_ == text_.size()) return fail();
            const char c = text_[at_++];
            if (c == '}') return true;
            if (c != ',') return fail();
        }
    }

    // A reference, so the text must outlive the Reader.
    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

bool JsonValue::has(const std::string& key) const {
    for (const auto& [name, value] : object) {
        if (name == key) return true;
    }
    return false;
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // One shared null that outlives the call. Its object is empty, so a chained lookup through a
    // missing member yields null again.
    static const JsonValue none;
    for (const auto& [name, value] : object) {
        if (name == key) return value;
    }
    return none;
}

JsonDocument read_json(const std::string& text) {
    JsonDocument doc;
    Reader reader(text);
    // After a failure the value may hold the part read so far, so callers must look at error
    // first.
    if (!reader.document(doc.value)) doc.error = reader.error();
    return doc;
}
