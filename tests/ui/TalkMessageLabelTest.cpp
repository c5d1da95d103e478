/*
 * Tests TKorvaneTalkMessageLabel's typing on a VirtualEventLoop whose clock is advanced by hand,
 * so timer ticks land at exact milliseconds. TalkMessage fires OnStartMessage and then reveals the
 * CP932 text one whole character per interval set by SetMessageSpeed. OnEndMessage fires after the
 * after-delay, and the fixture records each callback with the time it fired. Further tests cover a
 * new text, a speed change or SetMessageText arriving mid-way, and the painted caption.
 */
#include "ui/controls/KorvaneTalkMessageLabel.h"

#include "platform/text/Cp932.h"
#include "testdoubles/VirtualEventLoop.h"

#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class TalkMessageLabelTest : public WidgetTest {
protected:
    void SetUp() override
    {
        // With a 50 ms interval and a 500 ms pause, a text of n characters starts at 0, completes
        // at 50·n and ends at 50·n + 500.
        label_.SetMessageSpeed(50);
        label_.SetMessageAfterDelay(500);
        label_.OnStartMessage = [this](TKorvaneTalkMessageLabel*) { Record("start"); };
        label_.OnEndMessage = [this](TKorvaneTalkMessageLabel*) { Record("end"); };
    }

    // Entries read like "start@0", so a whole sequence compares as one vector.
    void Record(const std::string& what) { events_.push_back(what + "@" + std::to_string(loop_.NowMs())); }

    // Advances the clock to `ms` after the start of the test.
    void AdvanceTo(std::int64_t ms) { loop_.Advance(ms - loop_.NowMs()); }

    VirtualEventLoop loop_;
    // Declared after loop_, which it is given, because members are initialised in declaration
    // order.
    TKorvaneTalkMessageLabel label_{loop_};
    std::vector<std::string> events_;
};

struct TypingCase {
    const char* utf8;
    // Lengths in CP932 bytes: two for full-width characters, one for ASCII and half-width
    // katakana.
    std::vector<std::size_t> captionBytes;  // caption length after each tick
};

class TypingTest : public TalkMessageLabelTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(TypingTest, RevealsOneWholeCharacterPerTickThenEndsAfterThePause)
{
    const std::string text = cp932::Text(GetParam().utf8);
    const std::vector<std::size_t>& expected = GetParam().captionBytes;
    // The earlier caption stays until the first tick replaces it.
    label_.SetMessageText(cp932::Text("前の文"));
    label_.TalkMessage(text);
    EXPECT_EQ(events_, (std::vector<std::string>{"start@0"}));

    AdvanceTo(49);
    EXPECT_EQ(label_.Caption(), cp932::Text("前の文")) << "nothing before the first interval";
    for (std::size_t tick = 1; tick <= expected.size(); ++tick) {
        AdvanceTo(static_cast<std::int64_t>(tick) * 50);
        EXPECT_EQ(label_.Caption(), text.substr(0, expected[tick - 1])) << "tick " << tick;
    }
    const std::int64_t last = static_cast<std::int64_t>(expected.size()) * 50;
    // At last + 499 only the start has fired; the end comes exactly 500 ms after the last
    // character.
    AdvanceTo(last + 499);
    EXPECT_EQ(events_.size(), 1u);
    AdvanceTo(last + 2000);
    EXPECT_EQ(events_, (std::vector<std::string>{"start@0", "end@" + std::to_string(last + 500)}));
    EXPECT_EQ(label_.Caption(), text);
}

// For example, 新着メール has five two-byte characters, so the caption grows 2, 4, 6, 8, 10 bytes at
// 50..250 and the end fires at 750.
INSTANTIATE_TEST_SUITE_P(Texts, TypingTest,
    ::testing::Values(TypingCase{"新着メール", {2, 4, 6, 8, 10}},
                      // A full-width letter, a single-byte digit and a kanji: three ticks, five bytes.
                      TypingCase{"Ａ1漢", {2, 3, 5}},
                      // An empty text sets an empty caption at the first tick and ends at once.
                      TypingCase{"", {0}},
                      TypingCase{"ｱa\\", {1, 2, 3}}),
    [](const auto& info) { return "text" + std::to_string(info.index); });

TEST_F(TalkMessageLabelTest, ANewTextDuringThePauseKeepsTheEarlierEnd)
{
    label_.TalkMessage(cp932::Text("あ"));  // shown at 50, ends at 550
    AdvanceTo(100);
    // Thirteen characters outlast the pause: typing ends at 750, after the first end.
    const std::string longer = cp932::Text("新しいメールが届いています");
    label_.TalkMessage(longer);
    AdvanceTo(2000);
    // The first pause, running since 50, is not cancelled by the new text, so both ends fire: at
    // 550 and at 750 + 500 = 1250.
    EXPECT_EQ(events_, (std::vector<std::string>{"start@0", "start@100", "end@550", "end@1250"}));
    EXPECT_EQ(label_.Caption(), longer);
}

TEST_F(TalkMessageLabelTest, AShortTextDuringThePauseEndsWithTheEarlierEnd)
{
    // The pause timer is still running when the short text is complete; switching it on again
    // keeps its schedule, so one end covers both texts.
    label_.TalkMessage(cp932::Text("あ"));
    AdvanceTo(100);
    // い is complete at 150, before the pause begun at 50 runs out, so only end@550 follows.
    label_.TalkMessage(cp932::Text("い"));
    AdvanceTo(2000);
    EXPECT_EQ(events_, (std::vector<std::string>{"start@0", "start@100", "end@550"}));
}

TEST_F(TalkMessageLabelTest, TalkMessageWhileTypingRestartsOnTheSameSchedule)
{
    label_.TalkMessage(cp932::Text("新着メール"));
    AdvanceTo(120);
    // The new text keeps the running 50 ms ticks: its characters appear at 150 and 200, not at 170
    // and 220, and a single end follows at 200 + 500 = 700.
    label_.TalkMessage(cp932::Text("ab"));
    AdvanceTo(150);
    EXPECT_EQ(label_.Caption(), "a");
    AdvanceTo(200);
    EXPECT_EQ(label_.Caption(), "ab");
    AdvanceTo(2000);
    EXPECT_EQ(events_, (std::vector<std::string>{"start@0", "start@120", "end@700"}));
}

TEST_F(TalkMessageLabelTest, ASpeedChangeWhileTypingTakesEffectFromTheNextTick)
{
    const std::string text = cp932::Text("新着メール");
    label_.TalkMessage(text);
    AdvanceTo(120);
    EXPECT_EQ(label_.Caption(), text.substr(0, 4));
    // By 120, two ticks (50, 100) have shown four bytes. The new interval counts from the change,
    // so the next ticks are at 320, 520 and 720, and the end at 720 + 500 = 1220.
    label_.SetMessageSpeed(200);
    AdvanceTo(319);
    EXPECT_EQ(label_.Caption(), text.substr(0, 4));
    AdvanceTo(320);
    EXPECT_EQ(label_.Caption(), text.substr(0, 6));
    AdvanceTo(720);
    EXPECT_EQ(label_.Caption(), text);
    AdvanceTo(5000);
    EXPECT_EQ(events_, (std::vector<std::string>{"start@0", "end@1220"}));
}

TEST_F(TalkMessageLabelTest, SetMessageTextShowsAtOnceAndTypingOverwritesIt)
{
    label_.SetMessageText(cp932::Text("チェック中"));
    EXPECT_EQ(label_.Caption(), cp932::Text("チェック中"));
    EXPECT_TRUE(events_.empty());

    label_.TalkMessage("abc");
    AdvanceTo(60);
    // SetMessageText replaces the caption at once, but the tick at 100 overwrites it with the next
    // prefix of the typed text, which MessageBuffer still holds.
    label_.SetMessageText("xyz");
    EXPECT_EQ(label_.Caption(), "xyz");
    AdvanceTo(100);
    EXPECT_EQ(label_.Caption(), "ab");
    EXPECT_EQ(label_.MessageBuffer(), "abc");
}

TEST_F(TalkMessageLabelTest, DrawsItsCaptionOverItsColour)
{
    label_.resize(80, 20);
    label_.SetColor(RGBColor(0, 128, 0));
    label_.SetFontColor(RGBColor(255, 255, 255));
    label_.SetMessageText(cp932::Text("新着"));
    const QImage opaque = Grab(label_);
    // The bottom-right corner lies outside the caption and shows the fill; more than ten other
    // pixels means text was drawn.
    EXPECT_EQ(PixelAt(opaque, 79, 19), RGBColor(0, 128, 0));
    int textPixels = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 80; ++x) textPixels += PixelAt(opaque, x, y) != RGBColor(0, 128, 0);
    }
    EXPECT_GT(textPixels, 10);
}

}  // namespace
