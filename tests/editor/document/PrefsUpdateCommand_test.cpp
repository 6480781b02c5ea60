// The insert preview's merge state as an undo step: pushing applies the new
// state, undo and redo bring back each side, and every change re-checks the
// window's limits with the previewed document's version.

#include "document/commands/PrefsUpdateCommand.h"

#include <QUndoStack>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FakeWindow : PrefsUpdateCommand::ITarget
{
    void setDefaultsChanging(bool changing) override { defaultsChanging = changing; }
    size_t previewedVersion() const override { return version; }
    void versionChanged(size_t v) override
    {
        checks.push_back({v, mask, namesMerged, defaultsChanging});
    }

    struct Check
    {
        size_t version;
        unsigned long long mask;
        bool namesMerged;
        bool defaultsChanging;
        bool operator==(const Check& o) const
        {
            return version == o.version && mask == o.mask && namesMerged == o.namesMerged
                   && defaultsChanging == o.defaultsChanging;
        }
    };
    unsigned long long mask = 0x5;
    bool namesMerged = false;
    bool defaultsChanging = false;
    size_t version = 7;
    std::vector<Check> checks;
};

} // namespace

TEST(PrefsUpdateCommand, UndoAndRedoRestoreMaskFlagAndDefaults)
{
    FakeWindow window;
    QUndoStack stack;
    stack.push(new PrefsUpdateCommand(&window, &window.mask, &window.namesMerged,
                                      {0x5, false, false}, {0xF00000003ULL, true, true}));
    // The limits are checked after the state changed, never before.
    ASSERT_EQ(window.checks.size(), 1u);
    EXPECT_TRUE(window.checks[0] == (FakeWindow::Check{7, 0xF00000003ULL, true, true}));
    EXPECT_TRUE(stack.command(0)->text().isEmpty());

    window.version = 9;
    stack.undo();
    EXPECT_EQ(window.mask, 0x5u);
    EXPECT_FALSE(window.namesMerged);
    EXPECT_FALSE(window.defaultsChanging);
    ASSERT_EQ(window.checks.size(), 2u);
    EXPECT_TRUE(window.checks[1] == (FakeWindow::Check{9, 0x5, false, false}));

    stack.redo();
    EXPECT_EQ(window.mask, 0xF00000003ULL);
    EXPECT_TRUE(window.namesMerged);
    EXPECT_TRUE(window.defaultsChanging);
    EXPECT_EQ(window.checks.size(), 3u);
}
