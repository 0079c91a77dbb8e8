// The scheme handler's desktop entry as text: the Exec value and an existing entry brought up to date.
#include "core/desktop_entry.h"

#include <gtest/gtest.h>

namespace {

// The path is double-quoted and followed by %u. Quote, dollar, backtick and backslash get a
// backslash that is itself doubled, percent is doubled, and newline and tab become \n and \t.
TEST(DesktopEntry, ExecQuotesAndEscapes) {
  EXPECT_EQ(shell::deep_link_exec_value("/usr/bin/sorvanta"), "\"/usr/bin/sorvanta\" %u");
  EXPECT_EQ(shell::deep_link_exec_value("/a b/\"q\"/$x/`y`/\\/100%"),
            "\"/a b/\\\\\"q\\\\\"/\\\\$x/\\\\`y\\\\`/\\\\\\\\/100%%\" %u");
  EXPECT_EQ(shell::deep_link_exec_value("/a\nb\tc"), "\"/a\\nb\\tc\" %u");
}

// Missing Exec and MimeType lines join the end of the [Desktop Entry] group, before a blank line
// or the next group, and the group is created ahead of the first other group when absent. An
// existing Exec, even spaced, is rewritten in place, while comments and longer keys stay.
TEST(DesktopEntryUpdate, MissingKeysJoinTheirGroup) {
  EXPECT_EQ(shell::deep_link_update_entry("[Desktop Entry]\nName=A\n\n[Other]\nExec=x\n", "E", "M"),
            "[Desktop Entry]\nName=A\nExec=E\nMimeType=M\n\n[Other]\nExec=x\n");
  EXPECT_EQ(shell::deep_link_update_entry("[Desktop Entry]\nName=A", "E", "M"),
            "[Desktop Entry]\nName=A\nExec=E\nMimeType=M\n");
  EXPECT_EQ(shell::deep_link_update_entry("# only a comment\n[Other]\nK=v\n", "E", "M"),
            "# only a comment\n[Desktop Entry]\nExec=E\nMimeType=M\n[Other]\nK=v\n");
  EXPECT_EQ(shell::deep_link_update_entry("", "E", "M"), "[Desktop Entry]\nExec=E\nMimeType=M\n");
  EXPECT_EQ(shell::deep_link_update_entry("[Desktop Entry]\n  Exec = old\n#Exec=comment\nExecX=y\n", "E", "M"),
            "[Desktop Entry]\nExec=E\n#Exec=comment\nExecX=y\nMimeType=M\n");
}

}  // namespace
