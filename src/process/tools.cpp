#include "process/tools.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "system/system_rules.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Every transfer is HTTPS, and so is every redirect it follows: a redirect
// to plain HTTP (or to a file: address) is refused by curl itself.
constexpr std::array<std::string_view, 4> kHttpsOnly = {"--proto", "=https", "--proto-redir", "=https"};

}  // namespace

RunResult run_hidden(Context& ctx, const std::string& program, const std::vector<std::string>& args) {
  return ctx.platform().run_hidden(program, args);
}

std::expected<int, OsError> run_and_wait(Context& ctx, const std::string& program,
                                         const std::vector<std::string>& args) {
  return ctx.platform().run_and_wait(program, args);
}

std::string curl_program(const Context& ctx) { return system_rules(ctx).curl_program(); }

std::vector<std::string> curl_fetch_args(const std::vector<std::string>& caller_args, std::uint64_t max_bytes,
                                         const fs::path* target) {
  std::vector<std::string> args{"-fsSL", "--max-time", "60"};
  args.insert(args.end(), caller_args.begin(), caller_args.end());
  args.insert(args.end(), kHttpsOnly.begin(), kHttpsOnly.end());
  // curl reads 0 as no limit; nothing announced as empty may grow either.
  args.emplace_back("--max-filesize");
  args.push_back(std::to_string(std::max<std::uint64_t>(max_bytes, 1)));
  if (target != nullptr) {
    args.emplace_back("-o");
    args.push_back(from_fs_path(target->filename()));
  }
  return args;
}

std::vector<std::string> curl_post_args(const fs::path& body_file, const std::string& url) {
  std::vector<std::string> args{"-sS",
                                "--max-time",
                                "60",
                                "-X",
                                "POST",
                                "-H",
                                "Content-Type: application/json",
                                "-w",
                                "\n%{http_code}",
                                "--data-binary",
                                "@" + from_fs_path(body_file.filename())};
  args.insert(args.end(), kHttpsOnly.begin(), kHttpsOnly.end());
  args.push_back(url);
  return args;
}

RunResult curl_fetch(Context& ctx, const std::vector<std::string>& caller_args) {
  return run_hidden(ctx, curl_program(ctx), curl_fetch_args(caller_args, kMaxDocumentBytes));
}

RunResult curl_to_file(Context& ctx, const std::vector<std::string>& caller_args, const fs::path& target,
                       std::uint64_t max_bytes) {
  return ctx.platform().run_hidden_in(target.parent_path(), curl_program(ctx),
                                      curl_fetch_args(caller_args, max_bytes, &target));
}

Status curl_download(Context& ctx, const std::vector<std::string>& caller_args, const fs::path& partial,
                     std::uint64_t expected_size, std::string_view what) {
  std::error_code ignored;
  fs::remove(partial, ignored);

  auto run = curl_to_file(ctx, caller_args, partial, expected_size);
  std::error_code size_error;
  std::uint64_t size = fs::file_size(partial, size_error);
  if (size_error) size = 0;

  if (run && run->exit_code == 0 && size == expected_size) return {};
  fs::remove(partial, ignored);
  return fail(CommandError::payload_invalid(
      fmt::format("download of {} failed or was incomplete ({} of {} bytes); try again in a minute", what, size,
                  expected_size)));
}

namespace {

// A decimal number up to 65535 with an optional leading "+"; anything else is 0.
std::uint16_t parse_status(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Five digits keep `value` at 99999 or less, so it cannot overflow; `70000` gets through here
  // and is refused by the range test at the end.
  if (text.empty() || text.size() > 5) return 0;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value > 65535 ? 0 : static_cast<std::uint16_t>(value);
}

}  // namespace

PostReply parse_post_output(std::string_view out) {
  const std::string text = utf8_lossy(out);
  // The last line feed is the one curl was told to print before the code; earlier ones belong to
  // the body. With none at all, the whole text is tried as the status and the body is empty.
  const std::size_t newline = text.rfind('\n');
  const std::string_view all(text);
  const std::string_view before = newline == std::string::npos ? std::string_view() : all.substr(0, newline);
  const std::string_view after = newline == std::string::npos ? all : all.substr(newline + 1);
  return PostReply{parse_status(trim_unicode(after)), std::string(trim_unicode(before))};
}

Result<PostReply> curl_post_json(Context& ctx, const fs::path& body_file, const std::string& url) {
  auto run = ctx.platform().run_hidden_in(body_file.parent_path(), curl_program(ctx), curl_post_args(body_file, url));
  if (!run) return fail(CommandError::io_text("running curl", run.error().describe()));
  // The exit code is not looked at: when no answer arrived curl prints `000`, which parses to
  // status 0.
  return parse_post_output(run->out);
}

}  // namespace qmm
