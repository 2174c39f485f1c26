#include "uQtMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <deque>
#include <mutex>

namespace kivo {

namespace {

const QEvent::Type DrainEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

// The calls wait in two lists of our own; the event loop only ever holds one
// drain event for them. Each drain runs every urgent call, then at most a batch
// of normal ones (looking at the urgent list before each), and posts itself
// again when calls are left, so the rest of the loop is never starved.
// Destroying the receiver removes the drain event still waiting.
struct TQtMainQueue::TState {
    explicit TState(std::size_t ABatch) : Batch(ABatch == 0 ? 1 : ABatch) {}

    class TReceiver : public QObject {
    public:
        explicit TReceiver(TState& AState) : FState(AState) {}

    protected:
        bool event(QEvent* AEvent) override {
            if (AEvent->type() != DrainEventType)
                return QObject::event(AEvent);
            FState.Drain();
            return true;
        }

    private:
        TState& FState;
    };

    const std::size_t Batch;
    mutable std::mutex Lock;
    std::deque<std::function<void()>> Urgent;
    std::deque<std::function<void()>> Normal;
    bool DrainPosted = false;
    bool UrgentPosted = false;
    std::unique_ptr<TReceiver> Receiver;

    // Under Lock.
    void PostDrain(bool AUrgent) {
        if (!Receiver)
            return;
        if (AUrgent && !UrgentPosted) {
            // A high-priority event is delivered before the normal events waiting.
            UrgentPosted = true;
            QCoreApplication::postEvent(Receiver.get(), new QEvent(DrainEventType),
                                        Qt::HighEventPriority);
        } else if (!AUrgent && !DrainPosted) {
            DrainPosted = true;
            QCoreApplication::postEvent(Receiver.get(), new QEvent(DrainEventType));
        }
    }

    void Add(std::function<void()> ACall, bool AUrgent) {
        if (!ACall)
            return;
        std::lock_guard<std::mutex> guard(Lock);
        if (!Receiver)
            return;
        (AUrgent ? Urgent : Normal).push_back(std::move(ACall));
        PostDrain(AUrgent);
    }

    static void Run(std::function<void()>& ACall) {
        // A failing call must not take the event loop down with it.
        try {
            ACall();
        } catch (...) {
        }
    }

    // Takes the next call: urgent first; normal ones only while ANormalLeft > 0.
    bool Take(std::function<void()>& ACall, std::size_t& ANormalLeft) {
        std::lock_guard<std::mutex> guard(Lock);
        if (!Urgent.empty()) {
            ACall = std::move(Urgent.front());
            Urgent.pop_front();
            return true;
        }
        if (ANormalLeft == 0 || Normal.empty())
            return false;
        --ANormalLeft;
        ACall = std::move(Normal.front());
        Normal.pop_front();
        return true;
    }

    void Drain() {
        {
            std::lock_guard<std::mutex> guard(Lock);
            // This event is one of the two posted; whichever runs serves both lists.
            DrainPosted = false;
            UrgentPosted = false;
        }
        std::size_t normalLeft = Batch;
        std::function<void()> call;
        while (Take(call, normalLeft)) {
            Run(call);
            call = nullptr;
        }
        std::lock_guard<std::mutex> guard(Lock);
        if (!Urgent.empty())
            PostDrain(true);
        if (!Normal.empty())
            PostDrain(false);
    }
};

class TQtMainQueue::TUrgent : public TMainQueue {
public:
    explicit TUrgent(std::shared_ptr<TState> AState) : FState(std::move(AState)) {}
    void Post(std::function<void()> ACall) override { FState->Add(std::move(ACall), true); }

private:
    std::shared_ptr<TState> FState;
};

TQtMainQueue::TQtMainQueue(std::size_t ABatch)
    : FState(std::make_shared<TState>(ABatch)), FUrgent(std::make_unique<TUrgent>(FState)) {
    FState->Receiver = std::make_unique<TState::TReceiver>(*FState);
    if (QCoreApplication::instance() != nullptr)
        FState->Receiver->moveToThread(QCoreApplication::instance()->thread());
}

TQtMainQueue::~TQtMainQueue() {
    std::unique_ptr<QObject> receiver;
    std::deque<std::function<void()>> urgent;
    std::deque<std::function<void()>> normal;
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        receiver = std::move(FState->Receiver);
        urgent.swap(FState->Urgent);
        normal.swap(FState->Normal);
    }
    // Dropped outside the lock: a call's captures may post while they are freed.
    receiver.reset();
}

void TQtMainQueue::Post(std::function<void()> ACall) {
    FState->Add(std::move(ACall), false);
}

TMainQueue& TQtMainQueue::Urgent() {
    return *FUrgent;
}

std::size_t TQtMainQueue::Pending() const {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Urgent.size() + FState->Normal.size();
}

} // namespace kivo
