/*
 * TovFieldStore.cpp - the headless window.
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
        mControls.emplace(entry.id, Control{entry.kind, QString()});
}

/*
 * 'TovFieldStore::controlKind()' - the kind of control id, or nullopt.
 */
std::optional<TovControlKind> TovFieldStore::controlKind(std::int32_t id) const
{
    const auto it = mControls.find(id);
    if (it == mControls.end()) return std::nullopt;
    return it->second.kind;
}

/*
 * 'TovFieldStore::text()' - the text of field id.
 */
QString TovFieldStore::text(std::int32_t id) const
{
    const auto it = mControls.find(id);
    return it != mControls.end() ? it->second.text : QString();
}

/*
 * 'TovFieldStore::setText()' - replaces the text of field id; a check box has none.
 */
void TovFieldStore::setText(std::int32_t id, const QString &text)
{
    const auto it = mControls.find(id);
    if (it == mControls.end() || it->second.kind == TovControlKind::CheckBox) return;
    it->second.text = text;
    it->second.updates++;
}

/*
 * 'TovFieldStore::checkState()' - the state of check box id.
 */
TovCheckState TovFieldStore::checkState(std::int32_t id) const
{
    const auto it = mControls.find(id);
    return it != mControls.end() ? it->second.state : TovCheckState::Unchecked;
}

/*
 * 'TovFieldStore::setCheckState()' - sets the state of check box id.
 */
void TovFieldStore::setCheckState(std::int32_t id, TovCheckState state)
{
    const auto it = mControls.find(id);
    if (it != mControls.end() && it->second.kind == TovControlKind::CheckBox)
        it->second.state = state;
}

/*
 * 'TovFieldStore::updates()' - how often field id was given a text.
 */
int TovFieldStore::updates(std::int32_t id) const
{
    const auto it = mControls.find(id);
    return it != mControls.end() ? it->second.updates : 0;
}

/*
 * 'TovFieldStore::texts()' - the fields that hold text, in id order.
 */
std::vector<std::pair<std::int32_t, QString>> TovFieldStore::texts() const
{
    std::vector<std::pair<std::int32_t, QString>> result;
    for (const auto &[id, control] : mControls)
        if (control.kind != TovControlKind::CheckBox && !control.text.isEmpty())
            result.emplace_back(id, control.text);
    return result;
}

/*
 * 'TovFieldStore::setCommandEnabled()' - switches a menu command.
 */
void TovFieldStore::setCommandEnabled(TovCommandId command, bool enabled)
{
    mDisabled[command] = !enabled;
}

/*
 * 'TovFieldStore::isCommandEnabled()' - whether a menu command is on.
 */
bool TovFieldStore::isCommandEnabled(TovCommandId command) const
{
    const auto it = mDisabled.find(command);
    return it == mDisabled.end() || !it->second;
}

/*
 * 'TovFieldStore::chooseFile()' - the scripted dialog's answer.
 */
std::optional<std::string> TovFieldStore::chooseFile(const QString &title)
{
    if (!chooser) return std::nullopt;
    return chooser(title);
}

/*
 * 'TovFieldStore::reportDownload()' - keeps the download's outcome.
 */
void TovFieldStore::reportDownload(const TovDownloadReport &report)
{
    mDownloads.push_back(report);
}
