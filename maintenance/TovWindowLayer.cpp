/*
 * TovWindowLayer.cpp - the toolkit-independent part of the window layer:
 * command delivery, control look-up, the open-file dialog protocol and the
 * application's menu commands.
 */

#include "TovWindowLayer.h"

#include <new>
#include <utility>

namespace
{

TovApplication *gApplication = nullptr; /* where menu commands and dialogs go */

} // namespace

/* The dialog behind a NavDialogRef: its options, callback and the operator's reply. */
struct TovNavDialog {
    NavDialogCreationOptions options;
    NavEventUPP eventProc = nullptr;
    void *clientData = nullptr;
    std::int32_t userAction = kNavUserActionNone;
    AEDescList selection;
};

/*
 * 'TovFourCCText()' - the four characters of a code.
 */
std::string TovFourCCText(FourCharCode code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; i++)
        text[std::size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

/*
 * 'TovFourCCFromText()' - the code of a four-character text.
 */
bool TovFourCCFromText(const QString &text, FourCharCode *code)
{
    const QByteArray bytes = text.toLatin1();
    if (text.size() != 4 || bytes.size() != 4) return false;
    FourCharCode value = 0;
    for (char c : bytes)
        value = (value << 8) | FourCharCode(std::uint8_t(c));
    *code = value;
    return true;
}

/*
 * 'GetEventParameter()' - the command record of a command event.
 */
OSStatus GetEventParameter(EventRef event, HICommand *command)
{
    if (event == nullptr || command == nullptr || event->eventClass != kEventClassCommand)
        return paramErr;
    *command = event->command;
    return noErr;
}

/*
 * 'TovWindow::installEventHandler()' - keeps the one command handler of the window.
 */
OSStatus TovWindow::installEventHandler(EventHandlerUPP handler, const EventTypeSpec &eventType,
                                        void *userData)
{
    if (handler == nullptr) return paramErr;
    mHandler = handler;
    mSpec = eventType;
    mUserData = userData;
    return noErr;
}

/*
 * 'TovWindow::sendCommand()' - sends a command event to the handler and, when the
 * handler does not take it, gives it the window's default handling.
 */
OSStatus TovWindow::sendCommand(FourCharCode commandID)
{
    OSStatus status = eventNotHandledErr;
    const TovEvent event{kEventClassCommand, kEventCommandProcess, HICommand{0, commandID}};
    if (mHandler != nullptr && mSpec.eventClass == event.eventClass &&
        mSpec.eventKind == event.eventKind)
        status = mHandler(nullptr, &event, mUserData);
    if (status == eventNotHandledErr) defaultCommand(commandID);
    return status;
}

/*
 * 'GetControlByID()' - finds a control of the window by signature and id.
 */
OSStatus GetControlByID(WindowRef window, const ControlID *id, TovControl **control)
{
    if (window == nullptr || id == nullptr || control == nullptr) return paramErr;
    *control = window->control(*id);
    return *control != nullptr ? noErr : errAEDescNotFound;
}

/*
 * 'InstallEventHandler()' - installs a command handler on a window for the listed events.
 */
OSStatus InstallEventHandler(WindowRef target, EventHandlerUPP handler, std::uint32_t numTypes,
                             const EventTypeSpec *list, void *userData)
{
    if (target == nullptr || numTypes != 1 || list == nullptr) return paramErr;
    return target->installEventHandler(handler, list[0], userData);
}

/*
 * 'TovSetApplication()' / 'TovGetApplication()' - the application of the process.
 */
void TovSetApplication(TovApplication *application)
{
    gApplication = application;
}
TovApplication *TovGetApplication()
{
    return gApplication;
}

/*
 * 'DisableMenuCommand()' / 'EnableMenuCommand()' - switch a command of the menu bar.
 */
void DisableMenuCommand(MenuRef, FourCharCode commandID)
{
    if (gApplication != nullptr) gApplication->setMenuCommandEnabled(commandID, false);
}

void EnableMenuCommand(MenuRef, FourCharCode commandID)
{
    if (gApplication != nullptr) gApplication->setMenuCommandEnabled(commandID, true);
}

/*
 * 'NavGetDefaultDialogCreationOptions()' - the default options of a file dialog.
 */
OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions *options)
{
    if (options == nullptr) return paramErr;
    *options = NavDialogCreationOptions{};
    options->optionFlags = kNavDefaultNavDlogOptions;
    return noErr;
}

/*
 * 'NavCreateGetFileDialog()' - creates (but does not run) an open-file dialog.
 */
OSStatus NavCreateGetFileDialog(const NavDialogCreationOptions *options, const void *,
                                NavEventUPP eventProc, const void *, const void *, void *clientData,
                                NavDialogRef *outDialog)
{
    if (options == nullptr || eventProc == nullptr || outDialog == nullptr) return paramErr;
    auto *dialog = new (std::nothrow) TovNavDialog;
    if (dialog == nullptr) return memFullErr;
    dialog->options = *options;
    dialog->eventProc = eventProc;
    dialog->clientData = clientData;
    *outDialog = dialog;
    return noErr;
}

/*
 * 'NavDialogRun()' - runs the modal dialog: the operator chooses, then the callback
 * sees the user action and the end of the dialog.  The dialog is not touched after
 * the end-of-dialog call, which may dispose it.  When the dialog cannot run, the
 * callback is not called at all.
 */
OSStatus NavDialogRun(NavDialogRef dialog)
{
    if (dialog == nullptr) return paramErr;
    if (gApplication == nullptr) return kNavInvalidSystemConfigErr;
    TovFileChoice choice;
    const OSStatus status = gApplication->chooseFile(dialog->options, &choice);
    if (status != noErr) return status;
    dialog->userAction = choice.userAction;
    dialog->selection.clear();
    for (auto &path : choice.paths)
        dialog->selection.push_back(AEDesc{typeFSRef, std::move(path)});
    NavCBRec record{dialog};
    const NavEventUPP proc = dialog->eventProc;
    void *const clientData = dialog->clientData;
    proc(kNavCBUserAction, &record, clientData);
    proc(kNavCBTerminate, &record, clientData);
    return noErr;
}

/*
 * 'NavDialogDispose()' - releases a dialog.
 */
void NavDialogDispose(NavDialogRef dialog)
{
    delete dialog;
}

/*
 * 'NavDialogGetReply()' - the items that the operator chose.
 */
OSStatus NavDialogGetReply(NavDialogRef dialog, NavReplyRecord *reply)
{
    if (dialog == nullptr || reply == nullptr) return paramErr;
    reply->validRecord = dialog->userAction == kNavUserActionOpen;
    reply->selection = dialog->selection;
    return noErr;
}

/*
 * 'NavDialogGetUserAction()' - what the operator did.
 */
std::int32_t NavDialogGetUserAction(NavDialogRef dialog)
{
    return dialog != nullptr ? dialog->userAction : kNavUserActionNone;
}

/*
 * 'NavDisposeReply()' - releases a reply.
 */
OSStatus NavDisposeReply(NavReplyRecord *reply)
{
    if (reply == nullptr) return paramErr;
    reply->validRecord = false;
    reply->selection.clear();
    return noErr;
}

/*
 * 'AECountItems()' - the number of items in a list.
 */
OSStatus AECountItems(const AEDescList *list, long *count)
{
    if (list == nullptr || count == nullptr) return paramErr;
    *count = long(list->size());
    return noErr;
}

/*
 * 'AEGetNthDesc()' - item index (from 1) of a list, coerced to the wanted type.
 */
OSStatus AEGetNthDesc(const AEDescList *list, long index, DescType desiredType, AEDesc *result)
{
    if (list == nullptr || result == nullptr) return paramErr;
    if (index < 1 || index > long(list->size())) return errAEDescNotFound;
    return AECoerceDesc(&(*list)[std::size_t(index - 1)], desiredType, result);
}

/*
 * 'AECoerceDesc()' - a copy of the descriptor as the wanted type; only a file item is
 * known, so the coercion works for any type or the item's own type.
 */
OSStatus AECoerceDesc(const AEDesc *desc, DescType toType, AEDesc *result)
{
    if (desc == nullptr || result == nullptr) return paramErr;
    if (toType != typeWildCard && toType != desc->descriptorType) return errAECoercionFail;
    *result = *desc;
    return noErr;
}

/*
 * 'AEDisposeDesc()' - releases a descriptor.
 */
OSStatus AEDisposeDesc(AEDesc *desc)
{
    if (desc == nullptr) return paramErr;
    desc->descriptorType = 0;
    desc->data.clear();
    return noErr;
}
