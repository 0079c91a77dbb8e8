// A call from a page reaches the command handler and is answered exactly once, whatever the handler does.
#include "shell/ipc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

struct Answer {
  bool ok;
  shell::Json value;
};

struct Case {
  const char* name;
  shell::CommandHandler handler;
  Answer expected;
};

TEST(RunCommand, AnswersEveryCallExactlyOnce) {
  const Case cases[] = {
      {"resolved", [](shell::Invoke& call) { call.resolve(7); return true; }, {true, 7}},
      {"rejected", [](shell::Invoke& call) { call.reject("no"); return true; }, {false, "no"}},
      {"left unanswered", [](shell::Invoke&) { return true; }, {false, "command ping was not answered"}},
      {"unknown to the handler", [](shell::Invoke&) { return false; }, {false, "command ping not found"}},
      {"no handler", nullptr, {false, "command ping not found"}},
      {"throws", [](shell::Invoke&) -> bool { throw std::runtime_error("disk full"); }, {false, "disk full"}},
      {"answers, then throws",
       [](shell::Invoke& call) -> bool {
         call.resolve(1);
         throw std::runtime_error("late");
       },
       {true, 1}},
      {"deferred, then throws",
       [](shell::Invoke& call) -> bool {
         auto reply = call.defer();
         throw std::runtime_error("late");
       },
       {false, "command ping was not answered"}},
  };
  shell::App app = shell::App::headless();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Answer> answers;
    shell::run_command(c.handler, shell::Invoke("ping", shell::Json::object(), "main", app,
                                                [&](bool ok, const shell::Json& v) { answers.push_back({ok, v}); }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.expected.ok);
    EXPECT_EQ(answers[0].value, c.expected.value);
  }
}

}  // namespace
