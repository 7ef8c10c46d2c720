#include "restapi/json_reader.hpp"

#include <algorithm>
#include <optional>

#include "restapi/bounded_text.hpp"
#include "restapi/json_scalars.hpp"
#include "restapi/json_syntax.hpp"
#include "support/diagnostic.hpp"
#include "support/utf8.hpp"

namespace corvantis::restapi::json {
namespace {

// The most of a text that a message quotes.
constexpr std::size_t max_quoted_text = 500;

// How much of the body is read between two hand-backs of what has been read.
constexpr std::size_t release_step = std::size_t{1} << 20;

// Reads the body token by token in place: each token is first checked the way serde_json checks
// it, so that a fault is named and placed as serde_json does, then mapped onto the records of
// `shape`. Texts are copied once, into the record, and only when a record wants them; nothing
// else of the body is kept, and what has been read is handed back as the reading goes on.
class ListReader {
public:
    // Without a sink, the records are only counted.
    ListReader(ListInput input, const ListShape& shape, const RecordSink* sink)
        : input_(input), syntax_(input.text()), shape_(shape), sink_(sink), values_(shape.fields.size()) {}

    // The first fault, or nothing when the body is one value of the shape.
    std::optional<Fault> read() {
        while (true) {
            if (auto fault = syntax_.after(place_, context(), end_)) return fault;
            if (place_ == Place::End) return std::nullopt;
            if (!token(syntax_.skip_separators(end_))) return fault_;
            if (end_ - read_before_.offset >= release_step) release_before(end_);
        }
    }

    // Where the body may still be read from, for placing a fault.
    Position read_before() const { return read_before_; }
    std::size_t records() const { return records_; }

private:
    enum class Kind { Outer, List, Record };
    // A record in array form, or the outer record, given more elements than it has members is
    // Excess; Syntax::after refuses the next element before it is read.
    enum class Expect { Outer, List, Record, Text, Skipped, Excess };

    struct Frame {
        Kind kind;
        bool array;
        std::size_t count = 0;  // elements read (arrays)
        int member = -1;        // the known member whose value comes next (objects)
        unsigned seen = 0;      // the known members read (objects)
    };

    // The token at `pos`, which Syntax::after has found well-formed.
    bool token(std::size_t pos) {
        const std::string_view body = syntax_.text();
        read_ = pos + 1;
        switch (body[pos]) {
            case '{': return open(false);
            case '[': return open(true);
            case '}': return end_object();
            case ']': return end_array();
            case '"': {
                const std::size_t end = string_end(body, pos);
                read_ = end + 1;
                if (place_ == Place::ObjectFirst || place_ == Place::ObjectNext) return key(pos, end);
                return string(pos, end);
            }
            case 't': read_ = pos + 4; return scalar("boolean `true`");
            case 'f': read_ = pos + 5; return scalar("boolean `false`");
            case 'n': read_ = pos + 4; return scalar("null");
            default: return number(pos);
        }
    }

    bool string(std::size_t quote, std::size_t end) {
        const Expect expect = expected();
        if (expect == Expect::Skipped) return value_done(read_);
        if (expect == Expect::Text) {
            if (sink_ != nullptr)
                take_text(values_[text_index()], string_value(syntax_.text(), quote, end, scratch_), quote + 1);
            return value_done(read_);
        }
        return fail("invalid type: string \"" + quoted(quote, end) + "\", expected " + expected_text(expect), read_);
    }

    // A long text is quoted in part, so that the message, which is logged, keeps its place and
    // the text is not copied whole.
    std::string quoted(std::size_t quote, std::size_t end) {
        const std::size_t size = string_size(syntax_.text(), quote, end);
        const std::string_view value = string_value(syntax_.text(), quote, end, scratch_, max_quoted_text + 4);
        if (size <= max_quoted_text) return diag::escape_text(value);
        return diag::escape_text(value.substr(0, utf8::cut(value, max_quoted_text))) + cut_mark(size);
    }

    // A text copied out of the body a step at a time, each step's source handed back, so that a
    // long text is not resident twice.
    void take_text(std::string& field, std::string_view value, std::size_t start) {
        if (value.data() == scratch_.data()) {
            field = std::move(scratch_);
            return;
        }
        field.clear();
        field.reserve(value.size());
        for (std::size_t done = 0; done < value.size(); done += release_step) {
            field.append(value.substr(done, release_step));
            if (value.size() > release_step) release_before(start + std::min(done + release_step, value.size()));
        }
    }

    void release_before(std::size_t offset) {
        read_before_ = advanced(syntax_.text(), read_before_, offset);
        input_.release_before(offset);
    }

    bool key(std::size_t quote, std::size_t end) {
        if (!skipped_.empty()) return moved(Place::Colon, read_);
        Frame& frame = frames_.back();
        frame.member = -1;
        const std::string_view name = string_value(syntax_.text(), quote, end, scratch_);
        const auto& names = frame.kind == Kind::Outer ? outer_fields_ : shape_.fields;
        const auto found = std::find(names.begin(), names.end(), name);
        if (found != names.end()) {
            const auto index = static_cast<std::size_t>(found - names.begin());
            if (frame.seen & (1u << index)) {
                // serde_json has looked past the key for the colon when it notices.
                const std::size_t next = syntax_.skip_whitespace(read_);
                return fail("duplicate field `" + std::string(name) + "`", std::min(next + 1, syntax_.size()));
            }
            frame.seen |= 1u << index;
            frame.member = static_cast<int>(index);
        }
        return moved(Place::Colon, read_);
    }

    // A value other than a text or a container: fine where anything is skipped.
    bool scalar(const std::string& found) {
        const Expect expect = expected();
        if (expect == Expect::Skipped) return value_done(read_);
        return fail("invalid type: " + found + ", expected " + expected_text(expect), read_);
    }

    // serde_json peeks at the byte after a number.
    bool number(std::size_t pos) {
        const std::size_t end = syntax_.number(pos).end;
        const Expect expect = expected();
        if (expect == Expect::Skipped) return value_done(end);
        const std::size_t peeked = std::min(end + 1, syntax_.size());
        const auto shown = number_shown(syntax_.text().substr(pos, end - pos));
        if (!shown) return fail("number out of range", peeked);
        return fail("invalid type: " + *shown + ", expected " + expected_text(expect), peeked);
    }

    bool open(bool array) {
        const Expect expect = expected();
        if (expect == Expect::Text) {
            return fail(std::string("invalid type: ") + (array ? "sequence" : "map") + ", expected a string", read_);
        }
        if (expect == Expect::List && !array) return fail("invalid type: map, expected a sequence", read_);
        if (expect == Expect::Skipped) {
            skipped_.push_back(array);
        } else {
            const Kind kind = expect == Expect::Outer  ? Kind::Outer
                              : expect == Expect::List ? Kind::List
                                                       : Kind::Record;
            frames_.push_back({kind, array});
        }
        return moved(array ? Place::ArrayFirst : Place::ObjectFirst, read_);
    }

    bool end_object() {
        if (!skipped_.empty()) return close();
        const Frame& frame = frames_.back();
        const auto& names = frame.kind == Kind::Outer ? outer_fields_ : shape_.fields;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!(frame.seen & (1u << i))) return fail("missing field `" + std::string(names[i]) + "`", read_);
        }
        return close();
    }

    bool end_array() {
        if (!skipped_.empty()) return close();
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

    bool close() {
        if (!skipped_.empty()) {
            skipped_.pop_back();
            return value_done(read_);
        }
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (frame.kind == Kind::Record) {
            ++records_;
            if (sink_ != nullptr) (*sink_)(values_);
        }
        return value_done(read_);
    }

    // What the next value must be, from the container it is in.
    Expect expected() const {
        if (!skipped_.empty()) return Expect::Skipped;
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

    // A value has ended at `end`: the container around it moves on.
    bool value_done(std::size_t end) {
        if (!skipped_.empty()) return moved(skipped_.back() ? Place::ArrayNext : Place::ObjectNext, end);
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

    Context context() const {
        if (!skipped_.empty()) return {true, false};
        if (frames_.empty()) return {};
        return {false, frames_.back().array && expected() == Expect::Excess};
    }

    bool fail(std::string message, std::size_t read) {
        fault_ = Fault{std::move(message), read};
        return false;
    }

    ListInput input_;
    Syntax syntax_;
    const ListShape& shape_;
    const RecordSink* sink_;
    std::vector<std::string_view> outer_fields_{shape_.list_field};
    std::vector<std::string> values_;  // the members of the record being read
    std::string scratch_;              // a text with escapes, decoded
    std::vector<Frame> frames_;        // the outer record, the list, a record
    std::vector<bool> skipped_;        // the containers inside skipped values: whether each is an array
    Place place_ = Place::Value;
    std::size_t end_ = 0;   // where the last accepted token ended
    std::size_t read_ = 0;  // how far serde_json would have read
    std::optional<Fault> fault_;
    Position read_before_;  // what lies before is handed back
    std::size_t records_ = 0;
};

// Reads `input` through, with the sink or only counting.
Result<std::size_t> read_through(ListInput input, const ListShape& shape, const RecordSink* sink) {
    try {
        const std::string_view body = input.text();
        // serde_json does not skip a byte order mark.
        if (body.starts_with("\xEF\xBB\xBF")) return fail(placed(body, Fault{"expected value", 1}));
        ListReader reader(input, shape, sink);
        if (auto fault = reader.read()) return fail(placed(body, *fault, reader.read_before()));
        return reader.records();
    } catch (const std::exception& e) {
        return fail(std::string("failed to read JSON: ") + e.what());
    }
}

}  // namespace

Result<void> read_list(ListInput input, const ListShape& shape, const RecordSink& sink) {
    auto read = read_through(input, shape, &sink);
    if (!read) return std::unexpected(std::move(read.error()));
    return {};
}

Result<std::size_t> count_list(std::string_view body, const ListShape& shape) {
    return read_through(body, shape, nullptr);
}

}  // namespace corvantis::restapi::json
