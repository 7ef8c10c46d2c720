#include "restapi/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "restapi/json_syntax.hpp"
#include "support/diagnostic.hpp"

namespace corvantis::restapi::json {
namespace {

using Json = nlohmann::json;

// Hands nlohmann the body byte by byte and notes how far it was read, so that the SAX events,
// which carry no position, can be placed: after a key event the key's closing quote is the
// last byte read.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* base, const char* position, std::size_t* read)
        : base_(base), position_(position), read_(read) {}

    reference operator*() const {
        *read_ = std::max(*read_, static_cast<std::size_t>(position_ - base_) + 1);
        return *position_;
    }
    CountingIterator& operator++() {
        ++position_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto before = *this;
        ++position_;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

private:
    const char* base_;
    const char* position_;
    std::size_t* read_;
};

// A double as Rust displays it, which serde_json's messages use: the shortest digits that read
// back the same, in positional notation: 1.5, 100, 0.0000001, -0.
std::string float_text(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));  // "-1.5e+02"
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    int exponent = 0;
    const std::string_view exponent_text = text.substr(e + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);
    const auto length = static_cast<long>(digits.size());
    const long point = exponent + 1L;  // digits before the decimal point
    if (point >= length) {
        out += digits + std::string(static_cast<std::size_t>(point - length), '0');
    } else if (point > 0) {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    }
    return out;
}

// Maps the SAX events onto the records of `shape`, stopping at the first fault.
class ListReader : public nlohmann::json_sax<Json> {
public:
    ListReader(std::string_view body, const ListShape& shape, const RecordSink& sink)
        : syntax_(body), shape_(shape), sink_(sink), values_(shape.fields.size()) {}

    std::size_t* read_counter() { return &read_; }
    const std::optional<Fault>& fault() const { return fault_; }
    bool complete() const { return place_ == Place::End; }

    bool null() override { return scalar("null", read_); }
    bool boolean(bool value) override { return scalar(value ? "boolean `true`" : "boolean `false`", read_); }
    bool number_integer(number_integer_t value) override {
        return number("integer `" + std::to_string(value) + "`", value == 0);
    }
    bool number_unsigned(number_unsigned_t value) override {
        return number("integer `" + std::to_string(value) + "`", false);
    }
    bool number_float(number_float_t value, const string_t&) override {
        return number("floating point `" + float_text(value) + "`", false);
    }
    bool binary(binary_t&) override { return scalar("byte array", read_); }

    bool string(string_t& value) override {
        if (expected() == Expect::Text) {
            values_[text_index()] = std::move(value);
            return value_done(read_);
        }
        return scalar("string \"" + diag::escape_text(value) + "\"", read_);
    }

    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }

    bool key(string_t& name) override {
        Frame& frame = frames_.back();
        frame.member = -1;
        if (frame.kind == Kind::Outer || frame.kind == Kind::Record) {
            const auto& names = frame.kind == Kind::Outer ? outer_fields_ : shape_.fields;
            const auto found = std::find(names.begin(), names.end(), name);
            if (found != names.end()) {
                const auto index = static_cast<std::size_t>(found - names.begin());
                if (frame.seen & (1u << index)) {
                    // serde_json has looked past the key for the colon when it notices.
                    const std::size_t next = syntax_.skip_whitespace(read_);
                    return fail("duplicate field `" + name + "`", std::min(next + 1, syntax_.size()));
                }
                frame.seen |= 1u << index;
                frame.member = static_cast<int>(index);
            }
        }
        return moved(Place::Colon, read_);
    }

    bool end_object() override {
        const Frame& frame = frames_.back();
        if (frame.kind == Kind::Outer || frame.kind == Kind::Record) {
            const auto& names = frame.kind == Kind::Outer ? outer_fields_ : shape_.fields;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!(frame.seen & (1u << i))) return fail("missing field `" + std::string(names[i]) + "`", read_);
            }
        }
        return close();
    }

    bool end_array() override {
        const Frame& frame = frames_.back();
        const std::size_t wanted = frame.kind == Kind::Outer    ? 1
                                   : frame.kind == Kind::Record ? shape_.fields.size()
                                                                : 0;
        if (frame.count < wanted) {
            const std::string_view name = frame.kind == Kind::Outer ? shape_.outer_name : shape_.record_name;
            return fail("invalid length " + std::to_string(frame.count) + ", expected struct " + std::string(name) +
                            " with " + std::to_string(wanted) + (wanted == 1 ? " element" : " elements"),
                        read_);
        }
        return close();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        fault_ = syntax_.after(place_, context(), end_);
        if (!fault_) {
            // nlohmann refused what serde_json would accept; only a number too large for a double
            // is known to get here.
            fault_ = Fault{error.id == 406 ? "number out of range" : "expected value", read_};
        }
        return false;
    }

private:
    enum class Kind { Outer, List, Record, Skipped };
    enum class Expect { Outer, List, Record, Text, Skipped, Excess };

    struct Frame {
        Kind kind;
        bool array;
        std::size_t count = 0;  // elements read (arrays)
        int member = -1;        // the known member whose value comes next (objects)
        unsigned seen = 0;      // the known members read (objects)
    };

    // What the next value must be, from the container it is in.
    Expect expected() const {
        if (frames_.empty()) return Expect::Outer;
        const Frame& frame = frames_.back();
        switch (frame.kind) {
            case Kind::Outer:
                if (frame.array) return frame.count == 0 ? Expect::List : Expect::Excess;
                return frame.member == 0 ? Expect::List : Expect::Skipped;
            case Kind::List: return Expect::Record;
            case Kind::Record:
                if (frame.array) return frame.count < shape_.fields.size() ? Expect::Text : Expect::Excess;
                return frame.member >= 0 ? Expect::Text : Expect::Skipped;
            case Kind::Skipped: return Expect::Skipped;
        }
        return Expect::Skipped;
    }

    std::size_t text_index() const {
        const Frame& frame = frames_.back();
        return frame.array ? frame.count : static_cast<std::size_t>(frame.member);
    }

    std::string expected_text(Expect expect) const {
        switch (expect) {
            case Expect::Outer: return "struct " + std::string(shape_.outer_name);
            case Expect::List: return "a sequence";
            case Expect::Record: return "struct " + std::string(shape_.record_name);
            default: return "a string";
        }
    }

    // A value other than a text or a container: fine where anything is skipped.
    bool scalar(const std::string& found, std::size_t read) {
        const Expect expect = expected();
        if (expect == Expect::Skipped) return value_done(read_);
        if (expect == Expect::Excess) return excess();
        return fail("invalid type: " + found + ", expected " + expected_text(expect), read);
    }

    // nlohmann has read one byte past the number; serde_json peeks at it as well. "-0" is a
    // float for serde_json.
    bool number(std::string shown, bool integer_zero) {
        const Expect expect = expected();
        if (expect == Expect::Excess) return excess();
        const std::size_t start = syntax_.skip_separators(end_);
        const auto number = syntax_.number(start);
        if (number.fault) return fail(*number.fault);
        if (expect == Expect::Skipped) return value_done(number.end);
        if (integer_zero && syntax_.text().substr(start, number.end - start) == "-0") {
            shown = "floating point `" + float_text(-0.0) + "`";
        }
        return fail("invalid type: " + shown + ", expected " + expected_text(expect),
                    std::min(number.end + 1, syntax_.size()));
    }

    bool open(bool array) {
        const Expect expect = expected();
        if (expect == Expect::Excess) return excess();
        if (expect == Expect::Text) {
            return fail(std::string("invalid type: ") + (array ? "sequence" : "map") + ", expected a string", read_);
        }
        if (expect == Expect::List && !array) return fail("invalid type: map, expected a sequence", read_);
        const Kind kind = expect == Expect::Outer    ? Kind::Outer
                          : expect == Expect::List   ? Kind::List
                          : expect == Expect::Record ? Kind::Record
                                                     : Kind::Skipped;
        frames_.push_back({kind, array});
        return moved(array ? Place::ArrayFirst : Place::ObjectFirst, read_);
    }

    bool close() {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.kind == Kind::Record) sink_(values_);
        return value_done(read_);
    }

    // A value has ended at `end`: the container around it moves on.
    bool value_done(std::size_t end) {
        if (frames_.empty()) return moved(Place::End, end);
        Frame& frame = frames_.back();
        if (frame.array) {
            ++frame.count;
            return moved(Place::ArrayNext, end);
        }
        frame.member = -1;
        return moved(Place::ObjectNext, end);
    }

    bool moved(Place place, std::size_t end) {
        place_ = place;
        end_ = end;
        return true;
    }

    // A record in array form, or the outer record, given more elements than it has members.
    bool excess() {
        const std::size_t start = syntax_.skip_separators(end_);
        return fail("trailing characters", std::min(start + 1, syntax_.size()));
    }

    Context context() const {
        if (frames_.empty()) return {};
        const Frame& frame = frames_.back();
        const bool skipped = frame.kind == Kind::Skipped;
        return {skipped, frame.array && expected() == Expect::Excess};
    }

    bool fail(std::string message, std::size_t read) { return fail(Fault{std::move(message), read}); }
    bool fail(Fault fault) {
        fault_ = std::move(fault);
        return false;
    }

    Syntax syntax_;
    const ListShape& shape_;
    const RecordSink& sink_;
    std::vector<std::string_view> outer_fields_{shape_.list_field};
    std::vector<std::string> values_;  // the members of the record being read
    std::vector<Frame> frames_;
    Place place_ = Place::Value;
    std::size_t end_ = 0;   // where the last accepted token ended
    std::size_t read_ = 0;  // how far nlohmann has read
    std::optional<Fault> fault_;
};

}  // namespace

Result<void> read_list(std::string_view body, const ListShape& shape, const RecordSink& sink) {
    try {
        // serde_json does not skip a byte order mark.
        if (body.starts_with("\xEF\xBB\xBF")) return fail(placed(body, Fault{"expected value", 1}));
        ListReader reader(body, shape, sink);
        const CountingIterator first(body.data(), body.data(), reader.read_counter());
        const CountingIterator last(body.data(), body.data() + body.size(), reader.read_counter());
        Json::sax_parse(first, last, &reader, Json::input_format_t::json, true, false);
        if (reader.fault()) return fail(placed(body, *reader.fault()));
        if (!reader.complete()) return fail(placed(body, Fault{"EOF while parsing a value", body.size()}));
        return {};
    } catch (const std::exception& e) {
        return fail(std::string("failed to read JSON: ") + e.what());
    }
}

}  // namespace corvantis::restapi::json
