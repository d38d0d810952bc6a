#pragma once

// The early return of an error: VELMORA_TRY and VELMORA_TRY_VOID, and VELMORA_CO_TRY and
// VELMORA_CO_TRY_VOID for a coroutine, which returns with `co_return`.

#include <expected>
#include <utility>

// Early return for std::expected: evaluates `expr`, returns its error from the enclosing
// function when it holds one, and otherwise yields the value. The error returned is one the
// function's error type can be made from (the same type, or one it converts from); another
// component's error is converted by hand, where the conversion is written out.
#define VELMORA_TRY(expr)                                                                   \
    ({                                                                                      \
        auto&& velmora_try_result_ = (expr);                                                \
        if (!velmora_try_result_) [[unlikely]]                                              \
            return std::unexpected(std::move(velmora_try_result_).error());                 \
        std::move(velmora_try_result_).value();                                             \
    })

// The same where no value is taken: a std::expected<void, E>, a call whose value is not
// wanted, or a result already held, whose value then stays where it is.
#define VELMORA_TRY_VOID(expr)                                                              \
    do {                                                                                    \
        auto&& velmora_try_result_ = (expr);                                                \
        if (!velmora_try_result_) [[unlikely]]                                              \
            return std::unexpected(std::move(velmora_try_result_).error());                 \
    } while (false)

// The same in a coroutine, whose early return is a `co_return`. An awaited result is awaited on
// a line of its own and handed over held (`auto text = co_await ...; VELMORA_CO_TRY_VOID(text);`),
// so that no suspension is made inside the macro's statement expression.
#define VELMORA_CO_TRY(expr)                                                                \
    ({                                                                                      \
        auto&& velmora_try_result_ = (expr);                                                \
        if (!velmora_try_result_) [[unlikely]]                                              \
            co_return std::unexpected(std::move(velmora_try_result_).error());              \
        std::move(velmora_try_result_).value();                                             \
    })

#define VELMORA_CO_TRY_VOID(expr)                                                           \
    do {                                                                                    \
        auto&& velmora_try_result_ = (expr);                                                \
        if (!velmora_try_result_) [[unlikely]]                                              \
            co_return std::unexpected(std::move(velmora_try_result_).error());              \
    } while (false)
