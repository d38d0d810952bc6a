#pragma once

#include <expected>
#include <utility>

// Early return for std::expected: evaluates `expr`, returns its error from the enclosing
// function when it holds one, and otherwise yields the value. The error type must match the
// function's; convert another component's error explicitly.
#define VELMORA_TRY(expr)                                                                   \
    ({                                                                                      \
        auto&& velmora_try_result_ = (expr);                                                \
        if (!velmora_try_result_) [[unlikely]]                                              \
            return std::unexpected(std::move(velmora_try_result_).error());                 \
        std::move(velmora_try_result_).value();                                             \
    })

// The same for std::expected<void, E>.
#define VELMORA_TRY_VOID(expr)                                                              \
    do {                                                                                    \
        auto&& velmora_try_result_ = (expr);                                                \
        if (!velmora_try_result_) [[unlikely]]                                              \
            return std::unexpected(std::move(velmora_try_result_).error());                 \
    } while (false)
