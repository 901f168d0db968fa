// The one way a command body's value becomes its reply: a record answers
// with its own to_json(), a list as an array of its items, nothing (a Status,
// an absent optional) as null, and a plain value (text, a number, a flag) as
// itself. Failures pass through as they are.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_table.h"

namespace qmm {

template <class T>
Json reply_json(const T& value);

namespace reply_detail {

template <class T>
concept Record = requires(const T& value) {
  { value.to_json() } -> std::convertible_to<Json>;
};

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {};

template <class T>
struct List : std::false_type {};
template <class T>
struct List<std::vector<T>> : std::true_type {};

}  // namespace reply_detail

template <class T>
Json reply_json(const T& value) {
  if constexpr (reply_detail::Record<T>) {
    return value.to_json();
  } else if constexpr (reply_detail::Optional<T>::value) {
    return value ? reply_json(*value) : Json(nullptr);
  } else if constexpr (reply_detail::List<T>::value) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(reply_json(item));
    return out;
  } else {
    return Json(value);
  }
}

template <class T>
Result<Json> as_reply(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return reply_json(*result);
  }
}

template <class T>
Result<Json> as_reply(const T& value) {
  return reply_json(value);
}

}  // namespace qmm
