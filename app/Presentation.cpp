/*
 * Maps the navigator's message numbers to the eleven text slots and fills them with built-in code
 * page 932 texts; DefaultMessages makes a fresh set through SetDefaultMessages, which copies one
 * table built on first use.
 */
#include "app/Presentation.h"

#include "platform/text/Cp932.h"

#include <utility>

std::string* TMessageSlots::Slot(int number)
{
    // Delegates to the const overload so the number-to-slot mapping lives in one place; the const
    // is taken off again because the call began on a non-const object.
    return const_cast<std::string*>(std::as_const(*this).Slot(number));
}

const std::string* TMessageSlots::Slot(int number) const
{
    switch (number) {
    case 0: return &MsgCounterWord;
    case 1: return &MsgConnected;
    case 2: return &MsgCheckingList;
    case 3: return &MsgConnectFailed;
    case 4: return &MsgAuthFailed;
    case 5: return &MsgLookupFailed;
    case 6: return &MsgNoMail;
    case 7: return &MsgNoNewMail;
    case 8: return &MsgNewMail;
    case 9: return &MsgMailArrived;
    case 10: return &MsgHelp;
    default: return nullptr;
    }
}

void SetDefaultMessages(TMessageSlots& slots)
{
    // Built once, on the first call, so the texts are converted only once; each call then copies
    // this table and overwrites all eleven slots.
    static const TMessageSlots defaults = [] {
        TMessageSlots d;
        d.MsgCounterWord = cp932::Text("通");
        d.MsgConnected = cp932::Text("サーバーに接続しました");
        d.MsgCheckingList = cp932::Text("メール一覧を確認します");
        d.MsgConnectFailed = cp932::Text("サーバーへの接続に失敗しました");
        d.MsgAuthFailed = cp932::Text(
            "サーバーの認証に失敗しました、ユーザーID、パスワードが正しいか確認してください");
        d.MsgLookupFailed = cp932::Text(
            "サーバーのルックアップに失敗しました、ホスト名が正しいか確認してください");
        d.MsgNoMail = cp932::Text("メールはありませんでした");
        d.MsgNoNewMail = cp932::Text("の新着メールはありませんでした");
        d.MsgNewMail = cp932::Text("の新着メールがあります！");
        d.MsgMailArrived = cp932::Text("のメールが来ています");
        d.MsgHelp = cp932::Text(
            "下のボタンをクリックすることで、メーラーを起動したり、設定を行うことができます。");
        return d;
    }();
    slots = defaults;
}

TMessageSlots DefaultMessages()
{
    TMessageSlots slots;
    SetDefaultMessages(slots);
    return slots;
}
