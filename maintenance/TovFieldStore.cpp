/*
 * TovFieldStore.cpp - the headless window and application.
 */

#include "TovFieldStore.h"

#include "TovMaintenance.h"

/*
 * 'TovFieldStore::TovFieldStore()' - one control per id of the window contract, of
 * the kind the contract gives it.
 */
TovFieldStore::TovFieldStore()
{
    for (const TovContractControl &entry : kTovContract)
        mControls[entry.id] = std::make_unique<TovStoredControl>(entry.kind);
}

/*
 * 'TovFieldStore::control()' - the control "tovi" id, or null.
 */
TovControl *TovFieldStore::control(const ControlID &id)
{
    if (id.signature != kToviSignature) return nullptr;
    const auto it = mControls.find(id.id);
    return it != mControls.end() ? it->second.get() : nullptr;
}

/*
 * 'TovFieldStore::texts()' - the fields that hold text, in id order.
 */
std::vector<std::pair<std::int32_t, QString>> TovFieldStore::texts() const
{
    std::vector<std::pair<std::int32_t, QString>> result;
    for (const auto &[id, control] : mControls)
        if (control->kind() != TovControlKind::CheckBox && !control->text().isEmpty())
            result.emplace_back(id, control->text());
    return result;
}

/*
 * 'TovHeadlessApplication::setMenuCommandEnabled()' - switches a menu command.
 */
void TovHeadlessApplication::setMenuCommandEnabled(FourCharCode commandID, bool enabled)
{
    mDisabled[commandID] = !enabled;
}

/*
 * 'TovHeadlessApplication::isMenuCommandEnabled()' - whether a menu command is on.
 */
bool TovHeadlessApplication::isMenuCommandEnabled(FourCharCode commandID) const
{
    const auto it = mDisabled.find(commandID);
    return it == mDisabled.end() || !it->second;
}

/*
 * 'TovHeadlessApplication::chooseFile()' - the scripted dialog's answer.
 */
OSStatus TovHeadlessApplication::chooseFile(const NavDialogCreationOptions &options,
                                            TovFileChoice *choice)
{
    if (!chooser) return kNavInvalidSystemConfigErr;
    return chooser(options, choice);
}

/*
 * 'TovHeadlessApplication::reportDownload()' - keeps the download's outcome.
 */
void TovHeadlessApplication::reportDownload(const TovDownloadReport &report)
{
    mDownloads.push_back(report);
}
