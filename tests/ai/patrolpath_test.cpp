/*
 * Loads patrol paths from level text and follows them with a PatrolCursor, checking which command
 * each advance reaches. StartCursor looks the path up by its level id and settles on a first
 * command; NextCommand then moves on, wrapping round at the end of a path that has no END. The
 * parameters serve as labels, so a list of them shows the order in which the commands were
 * reached. The cursor also remembers the last two moves it passed.
 */
#include <string>
#include <vector>

#include "tests/ai/ainav_fixture.h"
#include "tests/support/fatal.h"

namespace {

// Builds each path as level text and loads it, so the command names are resolved by the same route
// as in a level.
class PatrolPathTest : public AINavTest {
 protected:
  // A path with level id 50 whose commands are the given (command, parameter) pairs.
  PatrolPath* LoadPath(const std::vector<std::pair<std::string, int>>& commands) {
    // The path takes id 50 and its commands 51 onward, in list order. A command is written without
    // quotes, so a test may pass a constant's name or a bare number such as 12.
    std::string text = "Task_New(50, \"PatrolPath\", \"path\"";
    int id = 51;
    for (const auto& [command, parameter] : commands)
      text += ",\n  Task_New(" + std::to_string(id++) + ", \"PatrolPathCommand\", \"c\", " + command + ", " +
              std::to_string(parameter) + ")";
    Load(text + ");\n");
    return PatrolPath_Find(50);
  }
  // The parameters of the commands the cursor reaches in n advances (-1 for none).
  static std::vector<int> Advance(PatrolCursor* c, int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
      // The cursor changes with each call, so a second Advance goes on from where the first
      // stopped.
      PatrolPathCommand* cmd = PatrolPath_NextCommand(c);
      out.push_back(cmd ? cmd->parameter : -1);
    }
    return out;
  }
};

TEST_F(PatrolPathTest, APathWithoutEndRepeats) {
  PatrolPath* path = LoadPath({{"PATROLPATHCOMMAND_WALKTO", 1}, {"PATROLPATHCOMMAND_WALKTO", 2},
                               {"PATROLPATHCOMMAND_RUNTO", 3}});
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->commandCount, 3);
  EXPECT_EQ(PatrolPath_CountCommands(path), 3);
  PatrolCursor c;
  PatrolPath_StartCursor(&c, 50, 0);
  ASSERT_NE(PatrolPath_GetCurrentCommand(&c), nullptr);
  EXPECT_EQ(PatrolPath_GetCurrentCommand(&c)->parameter, 1);
  EXPECT_EQ(c.walk, 1);
  EXPECT_EQ(c.delayEnd, -1);
  // Command 1 is already current after the start, so the first advance gives 2; after 3 the path
  // wraps to 1.
  EXPECT_EQ(Advance(&c, 5), (std::vector<int>{2, 3, 1, 2, 3}));
  // The last two moves reached: RUNTO 3 and, before it, WALKTO 2.
  EXPECT_EQ(c.lastMove->parameter, 3);
  EXPECT_EQ(c.previousMove->parameter, 2);
}

TEST_F(PatrolPathTest, TheCommandsAroundAnEndRunOnceAndTheLastOneStays) {
  LoadPath({{"PATROLPATHCOMMAND_WALKTO", 1}, {"PATROLPATHCOMMAND_END", 0}, {"PATROLPATHCOMMAND_WALKTO", 2},
            {"PATROLPATHCOMMAND_WALKTO", 3}});
  PatrolCursor c;
  PatrolPath_StartCursor(&c, 50, 0);
  EXPECT_EQ(PatrolPath_GetCurrentCommand(&c)->parameter, 1);
  // The advance from 1 steps over the END to 2. After 3 there is no wrap: each further advance
  // returns null, and 3 stays current.
  EXPECT_EQ(Advance(&c, 4), (std::vector<int>{2, 3, -1, -1}));
  EXPECT_EQ(PatrolPath_GetCurrentCommand(&c)->parameter, 3);
}

TEST_F(PatrolPathTest, StartingOnTheEndBeginsAfterIt) {
  LoadPath({{"PATROLPATHCOMMAND_WALKTO", 1}, {"PATROLPATHCOMMAND_END", 0}, {"PATROLPATHCOMMAND_WALKTO", 2}});
  PatrolCursor c;
  // Index 1 is the END itself, which cannot be current, so the cursor settles on the next command.
  PatrolPath_StartCursor(&c, 50, 1);
  ASSERT_NE(PatrolPath_GetCurrentCommand(&c), nullptr);
  EXPECT_EQ(PatrolPath_GetCurrentCommand(&c)->parameter, 2);
  EXPECT_EQ(c.lastMove->parameter, 1);  // passed on the way
  EXPECT_EQ(Advance(&c, 2), (std::vector<int>{-1, -1}));
  // Started past the end of the path: no command.
  PatrolPath_StartCursor(&c, 50, 3);
  // Index 3 equals the number of commands, one past the last. The cursor has no current command,
  // yet it still knows its path, so GetCommandAt works by index.
  EXPECT_EQ(PatrolPath_GetCurrentCommand(&c), nullptr);
  EXPECT_EQ(PatrolPath_NextCommand(&c), nullptr);
  EXPECT_EQ(PatrolPath_GetCommandAt(&c, 2)->parameter, 2);
  EXPECT_EQ(PatrolPath_GetCommandAt(&c, 3), nullptr);
  EXPECT_EQ(PatrolPath_GetCommandAt(&c, -1), nullptr);
}

TEST_F(PatrolPathTest, TwoEndsInARowAreFatal) {
  LoadPath({{"PATROLPATHCOMMAND_WALKTO", 1}, {"PATROLPATHCOMMAND_END", 0}, {"PATROLPATHCOMMAND_END", 0},
            {"PATROLPATHCOMMAND_WALKTO", 2}});
  PatrolCursor c;
  PatrolPath_StartCursor(&c, 50, 0);
  // The error comes from the advance that steps over the first END and meets the second; starting
  // at index 0 does not raise it.
  EXPECT_EQ(CatchFatal([&] { PatrolPath_NextCommand(&c); }), "END command following END command");
}

TEST_F(PatrolPathTest, CommandsOutOfRangeLoadAsNoneAndConstantsAreRegistered) {
  // The known commands run from -1 to 8, so 12 and -2 fall outside on either side, while the valid
  // third command is kept.
  PatrolPath* path = LoadPath({{"12", 4}, {"-2", 5}, {"PATROLPATHCOMMAND_SETSPEED", 30}});
  PatrolCursor c;
  PatrolPath_StartCursor(&c, 50, 0);
  EXPECT_EQ(PatrolPathCommand_GetCommand(PatrolPath_GetCommandAt(&c, 0)), PATROLPATHCOMMAND_NONE);
  EXPECT_EQ(PatrolPathCommand_GetCommand(PatrolPath_GetCommandAt(&c, 1)), PATROLPATHCOMMAND_NONE);
  EXPECT_EQ(PatrolPathCommand_GetCommand(PatrolPath_GetCommandAt(&c, 2)), PATROLPATHCOMMAND_SETSPEED);
  const std::pair<const char*, int> constants[] = {
      {"PATROLPATHCOMMAND_NONE", -1}, {"PATROLPATHCOMMAND_ANIMATION", 0}, {"PATROLPATHCOMMAND_DELAY", 1},
      {"PATROLPATHCOMMAND_WALKTO", 2}, {"PATROLPATHCOMMAND_RUNTO", 3}, {"PATROLPATHCOMMAND_CROUCH", 4},
      {"PATROLPATHCOMMAND_LOOKATNODE", 5}, {"PATROLPATHCOMMAND_END", 6}, {"PATROLPATHCOMMAND_QUIT", 7},
      {"PATROLPATHCOMMAND_SETSPEED", 8}};
  for (const auto& [name, value] : constants) EXPECT_EQ(Int(name), value) << name;
  // A deleted path leaves the registry; an unknown id gives a cursor without a path.
  QTask_Delete(&path->task);
  EXPECT_EQ(PatrolPath_Find(50), nullptr);
  // The cursor was set up on the path just deleted, so it has to be started again before it is
  // used.
  PatrolPath_StartCursor(&c, 50, 0);
  EXPECT_EQ(c.path, nullptr);
  EXPECT_EQ(PatrolPath_GetCurrentCommand(&c), nullptr);
  EXPECT_EQ(PatrolPath_PeekNextCommand(&c), nullptr);
}

TEST_F(PatrolPathTest, OtherChildrenOfAPathAreNotCommands) {
  PatrolPath* path = LoadPath({{"PATROLPATHCOMMAND_WALKTO", 1}});
  // A plain task is added beneath the path, after the command.
  QTask_New(&path->task, QTask_GetBaseType(), nullptr);
  PatrolCursor c;
  PatrolPath_StartCursor(&c, 50, 0);
  EXPECT_EQ(PatrolPath_CountCommands(path), 1);
  // The wrap passes over the plain task, so a path with one command gives that command at each
  // advance.
  EXPECT_EQ(Advance(&c, 2), (std::vector<int>{1, 1}));
}

}  // namespace
