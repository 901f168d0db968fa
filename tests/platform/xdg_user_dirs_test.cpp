/*
 * Runs xdg_desktop_dir on short configuration texts with a fixed home folder and compares the path
 * it gives, or the lack of one. The text and the home folder are both arguments, so no real user's
 * settings matter.
 */
#include <gtest/gtest.h>

#include "platform/xdg_user_dirs.h"

namespace qmm {
namespace {

TEST(XdgDesktopDir, ReadsTheDesktopLine) {
  struct Case {
    std::string text;
    std::optional<std::string> desktop;
  };
  // A trailing slash is dropped, blanks around the name and the equals sign are accepted, and an
  // escaped quote stays in the path.
  const Case cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
       "/home/ann/Schreibtisch"},
      {"XDG_DESKTOP_DIR=\"/data/desk top/\"", "/data/desk top"},
      {"  XDG_DESKTOP_DIR = \"$HOME/a\\\"b\"\n", "/home/ann/a\"b"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/ann"},        // desktop switched off: the home folder
      {"XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},      // relative: not allowed
      {"XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", std::nullopt},  // not the $HOME variable
      {"XDG_DESKTOP_DIR=\"$HOME/unclosed\n", std::nullopt},
      {"#XDG_DESKTOP_DIR=\"/commented\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"/second\"\n", "/second"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xdg_desktop_dir(c.text, "/home/ann"), c.desktop);
  }
}

}  // namespace
}  // namespace qmm
