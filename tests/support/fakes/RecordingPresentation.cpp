/*
 * Records every presentation call as one line of text in calls, while keeping the few fields the
 * controller reads back (state, bubbleVisible, hiddenInTray, okButtonVisible, bubbleText,
 * mailDetails). Texts from the controller arrive in CP932 and go through cp932::ToUtf8 once; that
 * same UTF-8 goes both into the field and into the recorded line. Take and Matching both read
 * calls: Take remembers how far it has read in taken_, while Matching always scans the whole list.
 */
#include "tests/support/fakes/RecordingPresentation.h"

#include "platform/text/Cp932.h"

#include <utility>

namespace testsupport {

// Any value outside the five cases, such as an integer cast to the enum, is recorded as "NS_?".
const char* NavigatorStateName(TNavigatorState state)
{
    switch (state) {
    case NS_NORMAL: return "NS_NORMAL";
    case NS_NEWMAIL: return "NS_NEWMAIL";
    case NS_NOMAIL: return "NS_NOMAIL";
    case NS_CHECKING: return "NS_CHECKING";
    case NS_ERROR: return "NS_ERROR";
    }
    return "NS_?";
}

// messages starts from DefaultMessages(), so Messages() has slots before a test sets its own.
RecordingPresentation::RecordingPresentation() : messages(DefaultMessages()) {}

std::vector<std::string> RecordingPresentation::Take()
{
    // Copies from index taken_ to the end without shortening calls. With 5 calls and taken_ at 3,
    // it returns calls 3 and 4 and sets taken_ to 5, so an immediate second Take returns an empty
    // list.
    std::vector<std::string> recent(calls.begin() + static_cast<std::ptrdiff_t>(taken_), calls.end());
    taken_ = calls.size();
    return recent;
}

std::vector<std::string> RecordingPresentation::Matching(std::string_view prefix) const
{
    std::vector<std::string> found;
    for (const auto& call : calls)
        if (call.starts_with(prefix)) found.push_back(call);
    return found;
}

void RecordingPresentation::SetNavigatorState(TNavigatorState newState)
{
    state = newState;
    calls.push_back(std::string("State ") + NavigatorStateName(newState));
}

void RecordingPresentation::ShowMessageWindow()
{
    bubbleVisible = true;
    calls.emplace_back("Show");
}

void RecordingPresentation::CloseMessageWindow()
{
    bubbleVisible = false;
    // Closing also drops the detail lines, as a closed bubble holds none.
    mailDetails.clear();
    calls.emplace_back("Close");
}

void RecordingPresentation::TalkMessage(const std::string& text)
{
    bubbleText = cp932::ToUtf8(text);
    calls.push_back("Talk " + bubbleText);
}

void RecordingPresentation::ShowMailDetails(const std::vector<std::string>& utf8Lines)
{
    mailDetails = utf8Lines;
    std::string call = "Details";
    // For {"a", "b"} this gives "Details a | b"; an empty list leaves just "Details".
    for (std::size_t i = 0; i < utf8Lines.size(); ++i) call += (i == 0 ? " " : " | ") + utf8Lines[i];
    calls.push_back(std::move(call));
}

void RecordingPresentation::SetMessageText(const std::string& text)
{
    bubbleText = cp932::ToUtf8(text);
    calls.push_back("Set " + bubbleText);
}

void RecordingPresentation::SetOkButtonVisible(bool visible)
{
    okButtonVisible = visible;
    calls.emplace_back(visible ? "OkButton on" : "OkButton off");
}

void RecordingPresentation::RestoreFromTray()
{
    hiddenInTray = false;
    calls.emplace_back("Restore");
}

void RecordingPresentation::SetCheckMenuState(bool restartVisible, bool startEnabled)
{
    // For (true, false) this gives "Menu restart=1 start=0".
    calls.push_back(std::string("Menu restart=") + (restartVisible ? "1" : "0") + " start=" + (startEnabled ? "1" : "0"));
}

TMessageAnswer RecordingPresentation::MessageBox(const std::string& text, const std::string&, TMessageButtons, TMessageIcon)
{
    // Caption, buttons and icon are ignored; the preset answer is returned.
    calls.push_back("MessageBox " + cp932::ToUtf8(text));
    return answer;
}

}  // namespace testsupport
