#include "uQtMainQueue.h"

#include <QCoreApplication>
#include <QObject>

#include <mutex>

namespace kivo {

// The receiver lives on the main thread; each call becomes one queued meta-call
// event, and Qt delivers posted events of one receiver in the order they were posted.
// Destroying the receiver removes the events still waiting, so they never run.
struct TQtMainQueue::TState {
    std::mutex Lock;
    std::unique_ptr<QObject> Receiver;
};

TQtMainQueue::TQtMainQueue() : FState(std::make_shared<TState>()) {
    FState->Receiver = std::make_unique<QObject>();
    if (QCoreApplication::instance() != nullptr)
        FState->Receiver->moveToThread(QCoreApplication::instance()->thread());
}

TQtMainQueue::~TQtMainQueue() {
    std::unique_ptr<QObject> receiver;
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        receiver = std::move(FState->Receiver);
    }
    receiver.reset();
}

void TQtMainQueue::Post(std::function<void()> ACall) {
    if (!ACall)
        return;
    std::lock_guard<std::mutex> guard(FState->Lock);
    if (!FState->Receiver)
        return;
    QMetaObject::invokeMethod(
        FState->Receiver.get(),
        [call = std::move(ACall)]() {
            // A failing call must not take the event loop down with it.
            try {
                call();
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

} // namespace kivo
