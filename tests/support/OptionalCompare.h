#pragma once

// QCOMPARE of a std::optional (against another, std::nullopt or a plain
// value) that prints both sides when it fails: Qt's own comparison knows no
// text for an optional and prints neither. Every test includes this header
// ahead of its own (see kelo_add_test).

#include <QTest>

#include <concepts>
#include <optional>

namespace QTest {
namespace OptionalText {

template<typename T>
inline constexpr bool isOptional = false;
template<typename T>
inline constexpr bool isOptional<std::optional<T>> = true;

template<typename T>
char* text(const T& value)
{
    if constexpr (std::same_as<T, std::nullopt_t>) {
        return qstrdup("std::nullopt");
    } else if constexpr (isOptional<T>) {
        return value ? text(*value) : qstrdup("std::nullopt");
    } else {
        char* shown = toString(value);
        return shown ? shown : qstrdup("(a value QTest has no text for)");
    }
}

} // namespace OptionalText

template<typename T1, typename T2>
    requires(OptionalText::isOptional<T1> || OptionalText::isOptional<T2>)
inline bool qCompare(const T1& t1, const T2& t2, const char* actual, const char* expected, const char* file, int line)
{
    return compare_helper(
        t1 == t2, "Compared values are not the same", [&t1] { return OptionalText::text(t1); },
        [&t2] { return OptionalText::text(t2); }, actual, expected, file, line);
}

} // namespace QTest
