// The field codec: every value on the wire is a run of comma-separated fields.
//
// Serde<T> writes a value by appending its fields to one buffer and reads a value
// from the text of exactly its fields. Scalars, text, pairs, tuples and fixed
// arrays are handled here once; records (records.hpp) only list their members.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "robot_behavior/exception.hpp"

namespace viruzor {

using robot_behavior::Result;
using robot_behavior::RobotException;

// The empty payload: replies that only confirm success, requests without arguments.
using Unit = std::monostate;

// A compile-time text, so composed type names ("[[f64; 6]; 3]") are constants.
struct TypeName {
    static constexpr std::size_t capacity = 200;
    std::array<char, capacity> chars{};
    std::size_t size = 0;

    constexpr TypeName() = default;
    constexpr TypeName(std::string_view text) { append(text); }  // NOLINT(google-explicit-constructor)
    constexpr TypeName& append(std::string_view text) {
        for (char c : text) chars[size++] = c;
        return *this;
    }
    constexpr TypeName& append_number(std::size_t n) {
        std::array<char, 20> digits{};
        std::size_t count = 0;
        do digits[count++] = static_cast<char>('0' + n % 10);
        while ((n /= 10) != 0);
        while (count > 0) chars[size++] = digits[--count];
        return *this;
    }
    [[nodiscard]] constexpr std::string_view view() const { return {chars.data(), size}; }
};

// "exception <type name>, find <text>" as a DeserializeError.
[[nodiscard]] RobotException deserialize_failure(std::string_view type_name, std::string_view text);

template <class T>
struct Serde;

template <class T>
concept Serializable = requires(std::string& out, const T& value, std::string_view text) {
    { Serde<T>::fields } -> std::convertible_to<std::size_t>;
    { Serde<T>::name } -> std::convertible_to<std::string_view>;
    Serde<T>::write(out, value);
    { Serde<T>::read(text) } -> std::same_as<Result<T>>;
};

// The one-pass path of reading. `Serde<T>::read_plain(at, end, value)` reads
// exactly T's fields from `at` on, each plain (a decimal number without a word,
// an exponent out of range or anything else about it) and ended by ',' or by
// `end`, leaves `at` on what ends the last one and answers true. Anything less
// plain answers false, and `read` decides the text field by field (and words its
// failure). Where read_plain answers true, `read` gives the same value.
template <class T>
concept PlainReadable = requires(const char*& at, const char* end, T& value) {
    { Serde<T>::read_plain(at, end, value) } -> std::same_as<bool>;
};

namespace detail {

// The whole text is T's fields, every one plain: `value` holds them.
template <PlainReadable T>
bool read_whole_plain(std::string_view text, T& value) {
    const char* at = text.data();
    const char* const end = at + text.size();
    return Serde<T>::read_plain(at, end, value) && at == end;
}

}  // namespace detail

template <Serializable T>
[[nodiscard]] std::string to_string(const T& value) {
    std::string out;
    Serde<T>::write(out, value);
    return out;
}

template <Serializable T>
[[nodiscard]] Result<T> from_str(std::string_view text) {
    return Serde<T>::read(text);
}

// ---- scalars -------------------------------------------------------------

template <>
struct Serde<bool> {
    static constexpr std::size_t fields = 1;
    static constexpr std::string_view name = "bool";
    static void write(std::string& out, bool value) { out += value ? '1' : '0'; }
    static Result<bool> read(std::string_view text);
};

// The unsigned integers of the wire: decimal digits, at most the type's maximum.
template <class T>
concept WireUnsigned = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t>;

template <WireUnsigned T>
struct Serde<T> {
    static constexpr std::size_t fields = 1;
    static constexpr std::string_view name = std::same_as<T, std::uint8_t> ? "u8" : "u16";
    static void write(std::string& out, T value);
    static Result<T> read(std::string_view text);
};
extern template struct Serde<std::uint8_t>;
extern template struct Serde<std::uint16_t>;

template <>
struct Serde<double> {
    static constexpr std::size_t fields = 1;
    static constexpr std::string_view name = "f64";
    // Shortest digits that read back exactly, never with an exponent.
    static void write(std::string& out, double value);
    static Result<double> read(std::string_view text);
    // Inline: it runs once for every number of every reply.
    static bool read_plain(const char*& at, const char* end, double& value) noexcept {
        const char* body = at;
        const bool negative = body != end && *body == '-';
        if (body != end && (*body == '+' || *body == '-')) ++body;
        // What read() hands to from_chars, and only where it reads the whole field.
        if (body == end || !((*body >= '0' && *body <= '9') || *body == '.')) return false;
        const auto [stop, error] = std::from_chars(body, end, value);
        if (error != std::errc{} || (stop != end && *stop != ',')) return false;
        if (negative) value = -value;
        at = stop;
        return true;
    }
};

template <>
struct Serde<std::string> {
    static constexpr std::size_t fields = 1;
    static constexpr std::string_view name = "String";
    static void write(std::string& out, const std::string& value) { out += value; }
    static Result<std::string> read(std::string_view text) { return std::string(text); }
};

template <>
struct Serde<Unit> {
    static constexpr std::size_t fields = 0;
    static constexpr std::string_view name = "()";
    static void write(std::string&, Unit) {}
    static Result<Unit> read(std::string_view) { return Unit{}; }
};

// Parses an unsigned decimal: optional '+', one or more digits, at most `max`.
[[nodiscard]] std::optional<std::uint32_t> parse_unsigned(std::string_view text, std::uint32_t max);

// ---- walking the fields of a text ---------------------------------------

// Hands out consecutive runs of fields of one text. The empty text is one empty
// field; a run of k fields is the original text between them, commas included.
class FieldCursor {
public:
    explicit FieldCursor(std::string_view text) : text_(text) {}

    struct Run {
        std::string_view text;
        std::size_t count;  // fields actually taken, fewer than asked at the end
    };

    [[nodiscard]] bool exhausted() const { return pos_ == std::string_view::npos; }

    // Takes up to `n` (> 0) fields; nullopt when none is left.
    std::optional<Run> take(std::size_t n) {
        if (exhausted()) return std::nullopt;
        const std::size_t start = pos_;
        std::size_t count = 0;
        std::size_t end = start;
        while (count < n) {
            // Fields are short: a plain scan beats a call to memchr.
            std::size_t comma = pos_;
            while (comma < text_.size() && text_[comma] != ',') ++comma;
            ++count;
            if (comma == text_.size()) {
                end = text_.size();
                pos_ = std::string_view::npos;
                break;
            }
            end = comma;
            pos_ = comma + 1;
        }
        return Run{text_.substr(start, end - start), count};
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// ---- fixed arrays ----------------------------------------------------------

template <Serializable T, std::size_t N>
struct Serde<std::array<T, N>> {
    static constexpr std::size_t fields = N * Serde<T>::fields;
    static constexpr TypeName name_text =
        TypeName("[").append(Serde<T>::name).append("; ").append_number(N).append("]");
    static constexpr std::string_view name = name_text.view();

    static void write(std::string& out, const std::array<T, N>& value) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i != 0) out += ',';
            Serde<T>::write(out, value[i]);
        }
    }

    // Every element is decoded, in groups of the element's field count, before
    // the number of elements is compared with N.
    static bool read_plain(const char*& at, const char* end, std::array<T, N>& value)
        requires(PlainReadable<T> && N > 0)
    {
        for (std::size_t i = 0; i < N; ++i) {
            if (i != 0 && (at == end || *at++ != ',')) return false;
            if (!Serde<T>::read_plain(at, end, value[i])) return false;
        }
        return true;
    }

    static Result<std::array<T, N>> read(std::string_view text) {
        std::array<T, N> value{};
        if constexpr (PlainReadable<std::array<T, N>>) {
            if (detail::read_whole_plain(text, value)) return value;
        }
        FieldCursor cursor(text);
        std::size_t count = 0;
        while (auto run = cursor.take(Serde<T>::fields)) {
            auto element = Serde<T>::read(run->text);
            if (!element) return std::unexpected(std::move(element.error()));
            if (count < N) value[count] = std::move(*element);
            ++count;
        }
        if (count != N) return std::unexpected(deserialize_failure(name, text));
        return value;
    }
};

// ---- pairs and tuples --------------------------------------------------------

namespace detail {

template <class... Ts>
constexpr TypeName tuple_name() {
    TypeName out("(");
    std::size_t index = 0;
    ((out.append(index++ == 0 ? "" : ", ").append(Serde<Ts>::name)), ...);
    out.append(")");
    return out;
}

// Tuple rule: each element takes the next run of its field count; fields left
// over are ignored; an element with no field left fails.
template <class Element>
bool read_element(FieldCursor& cursor, Element& slot, std::optional<RobotException>& failure) {
    if (failure) return false;
    auto run = cursor.take(Serde<Element>::fields);
    if (!run) {
        failure = RobotException::deserialize(std::string("missing field for ").append(Serde<Element>::name));
        return false;
    }
    auto element = Serde<Element>::read(run->text);
    if (!element) {
        failure = std::move(element.error());
        return false;
    }
    slot = std::move(*element);
    return true;
}

}  // namespace detail

template <Serializable... Ts>
struct Serde<std::tuple<Ts...>> {
    static constexpr std::size_t fields = (Serde<Ts>::fields + ... + 0);
    static constexpr TypeName name_text = detail::tuple_name<Ts...>();
    static constexpr std::string_view name = name_text.view();

    static void write(std::string& out, const std::tuple<Ts...>& value) {
        std::apply(
            [&out](const Ts&... elements) {
                std::size_t index = 0;
                ((index++ == 0 ? void() : void(out += ','), Serde<Ts>::write(out, elements)), ...);
            },
            value);
    }

    static Result<std::tuple<Ts...>> read(std::string_view text) {
        std::tuple<Ts...> value{};
        FieldCursor cursor(text);
        std::optional<RobotException> failure;
        std::apply([&](Ts&... slots) { (detail::read_element(cursor, slots, failure) && ...); }, value);
        if (failure) return std::unexpected(std::move(*failure));
        return value;
    }
};

template <Serializable A, Serializable B>
struct Serde<std::pair<A, B>> {
    using Tuple = Serde<std::tuple<A, B>>;
    static constexpr std::size_t fields = Tuple::fields;
    static constexpr std::string_view name = Tuple::name;

    static void write(std::string& out, const std::pair<A, B>& value) {
        Serde<A>::write(out, value.first);
        out += ',';
        Serde<B>::write(out, value.second);
    }
    static Result<std::pair<A, B>> read(std::string_view text) {
        std::pair<A, B> value{};
        FieldCursor cursor(text);
        std::optional<RobotException> failure;
        detail::read_element(cursor, value.first, failure) && detail::read_element(cursor, value.second, failure);
        if (failure) return std::unexpected(std::move(*failure));
        return value;
    }
};

// ---- records ---------------------------------------------------------------

// A record is a plain struct with `members` (a tuple of member pointers, in wire
// order), `record_name` (used in its count message) and `type_name` (used in
// reply type names). A record with `tuple_rule = true` decodes like a tuple.
template <class R>
concept Record = requires {
    R::members;
    { R::record_name } -> std::convertible_to<std::string_view>;
    { R::type_name } -> std::convertible_to<std::string_view>;
};

namespace detail {

template <class M>
struct member_type;
template <class C, class T>
struct member_type<T C::*> {
    using type = T;
};
template <auto Pointer>
using member_t = typename member_type<decltype(Pointer)>::type;

template <class R>
constexpr bool uses_tuple_rule() {
    if constexpr (requires { R::tuple_rule; }) return R::tuple_rule;
    else return false;
}

// Every member of R reads in one pass.
template <class R>
constexpr bool plain_members() {
    return std::apply(
        [](auto... pointers) { return (PlainReadable<typename member_type<decltype(pointers)>::type> && ...); },
        R::members);
}

}  // namespace detail

template <Record R>
struct Serde<R> {
    static constexpr std::size_t fields = std::apply(
        [](auto... pointers) {
            return (Serde<typename detail::member_type<decltype(pointers)>::type>::fields + ... + 0);
        },
        R::members);
    static constexpr std::string_view name = R::type_name;

    [[nodiscard]] static RobotException count_failure() {
        return RobotException::deserialize(std::string("invalid number of arguments of ").append(R::record_name));
    }

    static void write(std::string& out, const R& value) {
        std::apply(
            [&](auto... pointers) {
                std::size_t index = 0;
                ((index++ == 0 ? void() : void(out += ','),
                  Serde<typename detail::member_type<decltype(pointers)>::type>::write(out, value.*pointers)),
                 ...);
            },
            R::members);
    }

    static bool read_plain(const char*& at, const char* end, R& value)
        requires(!detail::uses_tuple_rule<R>() && detail::plain_members<R>() && fields > 0)
    {
        bool first = true;
        auto member = [&](auto pointer) {
            if (!first && (at == end || *at++ != ',')) return false;
            first = false;
            return Serde<typename detail::member_type<decltype(pointer)>::type>::read_plain(at, end, value.*pointer);
        };
        return std::apply([&](auto... pointers) { return (member(pointers) && ...); }, R::members);
    }

    static Result<R> read(std::string_view text) {
        R value{};
        if constexpr (PlainReadable<R>) {
            if (detail::read_whole_plain(text, value)) return value;
        }
        FieldCursor cursor(text);
        std::optional<RobotException> failure;
        if constexpr (detail::uses_tuple_rule<R>()) {
            std::apply([&](auto... pointers) { (detail::read_element(cursor, value.*pointers, failure) && ...); },
                       R::members);
        } else {
            // Record rule: a member with too few fields left is a count failure; a
            // member's own failure comes first; no field may be left over.
            auto member = [&](auto pointer) {
                if (failure) return false;
                using M = typename detail::member_type<decltype(pointer)>::type;
                auto run = cursor.take(Serde<M>::fields);
                if (!run || run->count < Serde<M>::fields) {
                    failure = count_failure();
                    return false;
                }
                auto decoded = Serde<M>::read(run->text);
                if (!decoded) {
                    failure = std::move(decoded.error());
                    return false;
                }
                value.*pointer = std::move(*decoded);
                return true;
            };
            std::apply([&](auto... pointers) { (member(pointers) && ...); }, R::members);
            if (!failure && !cursor.exhausted()) failure = count_failure();
        }
        if (failure) return std::unexpected(std::move(*failure));
        return value;
    }
};

// ---- visiting the text members of a value ---------------------------------------

template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_tuple_like : std::false_type {};
template <class... Ts>
struct is_tuple_like<std::tuple<Ts...>> : std::true_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};

// Calls `visit(text)` for every text member of `value`, however deeply nested.
template <class T, class F>
void for_each_text(const T& value, F&& visit) {
    if constexpr (std::is_same_v<T, std::string>) {
        visit(value);
    } else if constexpr (is_std_array<T>::value) {
        for (const auto& element : value) for_each_text(element, visit);
    } else if constexpr (is_tuple_like<T>::value) {
        std::apply([&](const auto&... elements) { (for_each_text(elements, visit), ...); }, value);
    } else if constexpr (Record<T>) {
        std::apply([&](auto... pointers) { (for_each_text(value.*pointers, visit), ...); }, T::members);
    }
}

}  // namespace viruzor
