// The table of backend commands: each entry names a command, the arguments it
// decodes, whether it takes the operation lock, and the subsystem function that
// is its body. The window, the browser bridge and `invoke` all call through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

using Json = nlohmann::ordered_json;

enum class ArgType {
  text,
  game_dir,  // required text, trimmed by resolve_game_dir before the body runs
  opt_text,
  opt_u32,
  opt_u16,
  u64,
  boolean,
  opt_boolean,
  opt_json,
};

struct ArgDecl {
  std::string key;
  ArgType type;
};

// Decoded arguments; an absent optional is simply not present. A body may only
// ask for keys its command declares, with the declared type: anything else is
// a programming error and aborts with a message in every build.
class Args {
 public:
  using Value = std::variant<std::string, std::uint64_t, bool, nlohmann::json, std::filesystem::path>;

  Args() = default;
  explicit Args(std::vector<ArgDecl> declared) : declared_(std::move(declared)) {}

  void set(const std::string& key, Value value) { values_[key] = std::move(value); }
  bool has(const std::string& key) const { return values_.count(key) != 0; }
  // The stored value as decoding left it, for the decoder's own later steps.
  const Value* raw(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }

  const std::string& text(const std::string& key) const;
  const std::filesystem::path& game_dir(const std::string& key = "gameDir") const;
  std::uint64_t u64(const std::string& key) const;
  bool boolean(const std::string& key) const;

  std::optional<std::string> opt_text(const std::string& key) const;
  std::optional<std::uint32_t> opt_u32(const std::string& key) const;
  std::optional<std::uint16_t> opt_u16(const std::string& key) const;
  std::optional<bool> opt_boolean(const std::string& key) const;
  std::optional<nlohmann::json> opt_json(const std::string& key) const;

 private:
  template <class T>
  const T* lookup(const std::string& key, std::initializer_list<ArgType> types, bool required) const;

  std::vector<ArgDecl> declared_;
  std::map<std::string, Value> values_;
};

enum class Lock {
  none,
  operation,                // takes the operation lock
  operation_running_check,  // takes the lock, then refuses while the game runs
};

using Body = std::function<Result<Json>(Context&, const Args&)>;
// Runs on the task before the body, outside the lock, and hands back the body
// bound to what it settled (made by prepared()).
using Prepare = std::function<Result<Body>(Context&, const Args&)>;

struct Command {
  std::string name;
  std::vector<ArgDecl> args;
  Lock lock = Lock::none;
  Body body;             // the body of a command without preparation
  Prepare prepare;       // or the preparation, which gives the body
  bool inline_ = false;  // answered on the caller's thread (launch_args)
};

// The preparation of a command whose body needs what `prepare` settles:
// `prepare(ctx, args)` gives a Result<T> and `body(ctx, args, const T&)` runs
// with its value; a preparation that only checks (a Status) has a body of
// `(ctx, args)`.
template <class PrepareFn, class BodyFn>
Prepare prepared(PrepareFn prepare, BodyFn body) {
  return [prepare = std::move(prepare), body = std::move(body)](Context& ctx, const Args& args) -> Result<Body> {
    auto settled = prepare(ctx, args);
    if (!settled) return fail(std::move(settled.error()));
    using Settled = typename decltype(settled)::value_type;
    if constexpr (std::is_void_v<Settled>) {
      return Body(body);
    } else {
      return Body([body, value = std::move(*settled)](Context& c, const Args& a) { return body(c, a, value); });
    }
  };
}

// Asked by commands marked operation_running_check while they hold the lock.
using RunningCheck = std::function<bool(Context&)>;

class CommandTable {
 public:
  // A second command of the same name is a programming error and aborts.
  void add(Command command);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
};

// The table of every command (all_commands.cpp) and the running check the
// locked commands use.
CommandTable build_command_table();
RunningCheck game_running_check();

}  // namespace qmm
