/*
 * TovFieldStore.h - the headless window: the sixteen controls of the window
 * contract held in memory, and an application whose file dialog answers
 * from a script.  The command-line mode and the tests run the very same
 * operations against it as the Qt window does.
 */

#pragma once

#include "TovWindowLayer.h"

#include <functional>
#include <map>
#include <memory>

/* One control of the field store. */
class TovStoredControl : public TovControl
{
  public:
    explicit TovStoredControl(TovControlKind kind) : mKind(kind) {}
    TovControlKind kind() const override { return mKind; }
    QString text() const override { return mText; }
    void setText(const QString &text) override { mText = text; }
    std::int32_t value() const override { return mValue; }
    void setValue(std::int32_t value) override { mValue = value; }
    void draw() override { mDraws++; }
    int draws() const { return mDraws; }

  private:
    TovControlKind mKind;
    QString mText;
    std::int32_t mValue = 0;
    int mDraws = 0;
};

/* The window contract without a window: controls "tovi" 128 to 143. */
class TovFieldStore : public TovWindow
{
  public:
    TovFieldStore();
    TovControl *control(const ControlID &id) override;

    /* The contract's ids that hold text, in id order, with their texts. */
    std::vector<std::pair<std::int32_t, QString>> texts() const;

  private:
    std::map<std::int32_t, std::unique_ptr<TovStoredControl>> mControls;
};

/* An application without a screen: menu commands as flags, a scripted file dialog. */
class TovHeadlessApplication : public TovApplication
{
  public:
    /* The dialog's answer; without one the dialog cannot run (kNavInvalidSystemConfigErr). */
    std::function<OSStatus(const NavDialogCreationOptions &, TovFileChoice *)> chooser;

    void setMenuCommandEnabled(FourCharCode commandID, bool enabled) override;
    bool isMenuCommandEnabled(FourCharCode commandID) const override;
    OSStatus chooseFile(const NavDialogCreationOptions &options, TovFileChoice *choice) override;
    void reportDownload(const TovDownloadReport &report) override;

    /* The downloads reported so far, in order. */
    const std::vector<TovDownloadReport> &downloads() const { return mDownloads; }

  private:
    std::map<FourCharCode, bool> mDisabled; /* commands switched off */
    std::vector<TovDownloadReport> mDownloads;
};
