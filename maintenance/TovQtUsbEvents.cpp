/*
 * TovQtUsbEvents.cpp - socket notifiers on libusb's file descriptors in the
 * calling thread's Qt event loop, which let libusb handle its events without
 * blocking, and a timer for libusb's time-outs where the descriptors do not
 * carry them.
 */

#include "TovQtUsbEvents.h"

#include "TovUsbPlatform.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <poll.h>

#include <map>
#include <memory>

namespace
{

/* The notifiers and timer of one context. */
struct Watch {
    libusb_context *ctx = nullptr;
    std::map<int, std::unique_ptr<QSocketNotifier>> readers;
    std::map<int, std::unique_ptr<QSocketNotifier>> writers;
    std::unique_ptr<QTimer> timer; /* only when libusb needs its time-outs handled */
};

/* Lets libusb handle whatever is ready, without waiting. */
void HandleReadyEvents(libusb_context *ctx)
{
    timeval zero{0, 0};
    libusb_handle_events_timeout_completed(ctx, &zero, nullptr);
}

/* Adds a notifier of one libusb descriptor to the event loop. */
void Notify(std::map<int, std::unique_ptr<QSocketNotifier>> &notifiers, int fd,
            QSocketNotifier::Type type, libusb_context *ctx)
{
    if (notifiers.count(fd) != 0) return;
    auto notifier = std::make_unique<QSocketNotifier>(fd, type);
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [ctx]() { HandleReadyEvents(ctx); });
    notifiers[fd] = std::move(notifier);
}

void WatchDescriptor(Watch *watch, int fd, short events)
{
    if ((events & POLLIN) != 0) Notify(watch->readers, fd, QSocketNotifier::Read, watch->ctx);
    if ((events & POLLOUT) != 0) Notify(watch->writers, fd, QSocketNotifier::Write, watch->ctx);
}

/* Drops a notifier later: it may be the one whose signal is running. */
void Unwatch(std::map<int, std::unique_ptr<QSocketNotifier>> &notifiers, int fd)
{
    auto found = notifiers.find(fd);
    if (found == notifiers.end()) return;
    found->second->setEnabled(false);
    found->second.release()->deleteLater();
    notifiers.erase(found);
}

void PollfdAdded(int fd, short events, void *user)
{
    WatchDescriptor(static_cast<Watch *>(user), fd, events);
}

void PollfdRemoved(int fd, void *user)
{
    auto *watch = static_cast<Watch *>(user);
    Unwatch(watch->readers, fd);
    Unwatch(watch->writers, fd);
}

class QtUsbEventLoop : public TovUsbEventLoop
{
  public:
    /* There is nothing to watch with when the thread has no Qt event loop. */
    int watch(libusb_context *ctx) override
    {
        if (QCoreApplication::instance() == nullptr ||
            QAbstractEventDispatcher::instance(QThread::currentThread()) == nullptr)
            return LIBUSB_ERROR_NOT_SUPPORTED;
        auto watch = std::make_unique<Watch>();
        watch->ctx = ctx;
        libusb_set_pollfd_notifiers(ctx, PollfdAdded, PollfdRemoved, watch.get());
        const libusb_pollfd **fds = libusb_get_pollfds(ctx);
        if (fds != nullptr) {
            for (int i = 0; fds[i] != nullptr; i++)
                WatchDescriptor(watch.get(), fds[i]->fd, fds[i]->events);
            libusb_free_pollfds(fds);
        }
        if (libusb_pollfds_handle_timeouts(ctx) == 0) {
            watch->timer = std::make_unique<QTimer>();
            watch->timer->setInterval(50);
            QObject::connect(watch->timer.get(), &QTimer::timeout,
                             [ctx]() { HandleReadyEvents(ctx); });
            watch->timer->start();
        }
        watches_[ctx] = std::move(watch);
        return LIBUSB_SUCCESS;
    }

    void forget(libusb_context *ctx) override
    {
        libusb_set_pollfd_notifiers(ctx, nullptr, nullptr, nullptr);
        watches_.erase(ctx);
    }

  private:
    std::map<libusb_context *, std::unique_ptr<Watch>> watches_;
};

} // namespace

void TovInstallQtUsbEvents()
{
    static QtUsbEventLoop loop;
    TovSetUsbEventLoop(&loop);
}
