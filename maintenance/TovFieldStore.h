/*
 * TovFieldStore.h - the headless window: the sixteen controls of the window
 * contract held in memory, menu commands as flags, and a file dialog that
 * answers from a script.  The command-line mode and the tests run the very
 * same operations against it as the Qt window does.
 */

#pragma once

#include "TovWindow.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

/* The window contract without a window: controls 128 to 143. */
class TovFieldStore : public TovWindow
{
  public:
    TovFieldStore();

    std::optional<TovControlKind> controlKind(std::int32_t id) const override;
    QString text(std::int32_t id) const override;
    void setText(std::int32_t id, const QString &text) override;
    TovCheckState checkState(std::int32_t id) const override;
    void setCommandEnabled(TovCommandId command, bool enabled) override;
    bool isCommandEnabled(TovCommandId command) const override;
    std::optional<std::string> chooseFile(const QString &title) override;
    void reportDownload(const TovDownloadReport &report) override;

    /* Sets the state of check box id, as the operator would. */
    void setCheckState(std::int32_t id, TovCheckState state);

    /* How often the text of field id was replaced. */
    int updates(std::int32_t id) const;

    /* The contract's ids that hold text, in id order, with their texts. */
    std::vector<std::pair<std::int32_t, QString>> texts() const;

    /* The downloads reported so far, in order. */
    const std::vector<TovDownloadReport> &downloads() const { return mDownloads; }

    /* The file dialog's answer to its title; without one the dialog is cancelled. */
    std::function<std::optional<std::string>(const QString &title)> chooser;

  private:
    struct Control {
        TovControlKind kind;
        QString text;
        TovCheckState state = TovCheckState::Unchecked;
        int updates = 0;
    };
    std::map<std::int32_t, Control> mControls;
    std::map<TovCommandId, bool> mDisabled; /* commands switched off */
    std::vector<TovDownloadReport> mDownloads;
};
