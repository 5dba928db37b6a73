#include "ui/QtWindowCalls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/Spin.h"
#include "ui/MessageBox.h"
#include "ui/Text.h"
#include "display/ProgressDisplay.h"

namespace {

class CMessageEvent : public QEvent {
public:
    CMessageEvent(unsigned m, WPARAM w, LPARAM l)
        : QEvent(CQtWindowCalls::MessageEventType()), msg(m), wParam(w), lParam(l) {}
    // A posted text lives in its event, which Qt deletes also when it is
    // thrown away with its receiver.
    CMessageEvent(unsigned m, const CString& t)
        : QEvent(CQtWindowCalls::MessageEventType()), msg(m), wParam(0), text(t)
    {
        lParam = reinterpret_cast<LPARAM>(&text);
    }
    unsigned msg;
    WPARAM wParam;
    LPARAM lParam = 0;
    CString text;
};

}  // namespace

QEvent::Type CQtWindowCalls::MessageEventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CQtWindowCalls::CQtWindowCalls(QWidget* window, const CDialogControls* controls, Handler onMessage)
    : QObject(nullptr), m_pWindow(window), m_pControls(controls), m_onMessage(std::move(onMessage))
{
}

namespace {

// One call from a worker, waited for by the worker. It is marked done when
// the window's thread has run it, or when the event carrying it is thrown
// away unrun (the window went away): the worker never waits for nothing.
struct CCall {
    std::mutex mutex;
    std::condition_variable cond;
    std::atomic<bool> done{false};
    void Finish()
    {
        // Marked and notified under the lock: the worker, which owns this
        // object, takes the lock before it returns, so it cannot destroy the
        // object while we still use it.
        std::lock_guard<std::mutex> lock(mutex);
        done.store(true, std::memory_order_release);
        cond.notify_one();
    }
    void Wait()
    {
        // The window's thread usually answers within microseconds.
        SpinBriefly([this] { return done.load(std::memory_order_acquire); });
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return done.load(std::memory_order_relaxed); });
    }
};

struct CCallFinisher {
    CCall* call;
    ~CCallFinisher() { call->Finish(); }
};

}  // namespace

template <class F>
void CQtWindowCalls::OnWindowThread(F&& f)
{
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    CCall call;
    std::shared_ptr<CCallFinisher> finisher(new CCallFinisher{&call});
    // Qt's event queue is invisible to thread checkers: this release and the
    // acquire in the call say what the queue guarantees anyway for the data
    // the call refers to (Qt's own copy of the call is its business).
    m_published.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        this,
        [this, &f, finisher] {
            m_published.load(std::memory_order_acquire);
            HoldRepaints();
            f();
        },
        Qt::QueuedConnection);
    finisher.reset();  // the event's copy is now the last one
    m_nCalls.fetch_add(1);
    {
        // A window that serves its workers by hand (ServeUntil) wakes.
        std::lock_guard<std::mutex> lock(m_serveMutex);
    }
    m_serveCond.notify_all();
    call.Wait();
}

// A job changes the window's texts thousands of times a second; painting
// each change would cost far more than the change. While a worker calls, the
// window repaints at most every kRepaintMs, with everything set by then.
void CQtWindowCalls::HoldRepaints()
{
    if (m_bHolding || !m_pWindow || !m_pWindow->isVisible()) return;
    m_bHolding = true;
    m_pWindow->setUpdatesEnabled(false);
    QTimer::singleShot(kRepaintMs, this, [this] {
        m_bHolding = false;
        if (!m_pWindow) return;
        m_pWindow->setUpdatesEnabled(true);
        // Children whose updates were held with the window's are not all
        // marked for painting again on every platform: paint the window now.
        m_pWindow->repaint();
    });
}

namespace {

// Header values reach the panel with their line end. A Windows static text
// shows it as an empty line below the text; a label centred in its frame
// would instead push the text up and cut its top. Labels show the text
// without it, and give back what was set. Subjects, senders and names come
// from posters: no control character of theirs is shown raw.
QString InLabel(const CString& text) { return FromBytes(ShowableText(WithoutLineEnd(text))); }

}  // namespace

void CQtWindowCalls::SetDlgItemText(int id, const CString& text)
{
    OnWindowThread([&] {
        QWidget* w = m_pControls->Item(id);
        m_rawTexts[id] = text;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            l->setText(InLabel(text));
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            e->setText(FromBytes(text));
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            c->setEditText(FromBytes(text));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setText(FromBytes(text));
        }
    });
}

CString CQtWindowCalls::GetDlgItemText(int id)
{
    CString result;
    OnWindowThread([&] {
        QWidget* w = m_pControls->Item(id);
        QString t;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            t = l->text();
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            t = e->text();
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            t = c->currentText();
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            t = b->text();
        }
        // What the core set comes back byte for byte (a saved file's path
        // need not be UTF-8); a text edited since is taken as shown.
        auto raw = m_rawTexts.find(id);
        if (raw != m_rawTexts.end() && qobject_cast<QLabel*>(w) && t == InLabel(raw->second)) {
            result = raw->second;
        } else {
            result = ToBytes(t, raw == m_rawTexts.end() ? CString() : raw->second);
        }
    });
    return result;
}

void CQtWindowCalls::SetProgressRange(int id, std::uint32_t packedRange)
{
    OnWindowThread([&] {
        if (auto* bar = m_pControls->Get<QProgressBar>(id))
            bar->setRange(int(packedRange & 0xffff), int(packedRange >> 16));
    });
}

void CQtWindowCalls::SetProgressStep(int, int)
{
    // A Qt bar has no step of its own; nothing here steps a bar.
}

void CQtWindowCalls::SetProgressPos(int id, int pos)
{
    OnWindowThread([&] {
        if (auto* bar = m_pControls->Get<QProgressBar>(id))
            bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
    });
}

void CQtWindowCalls::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    auto* event = new CMessageEvent(msg, wParam, lParam);
    m_published.fetch_add(1, std::memory_order_release);  // as for calls
    QCoreApplication::postEvent(this, event);
}

void CQtWindowCalls::PostText(unsigned msg, const CString& text)
{
    auto* event = new CMessageEvent(msg, text);
    m_published.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(this, event);
}

void CQtWindowCalls::MessageBox(const CString& text)
{
    OnWindowThread([&] { ShowMessageBox(m_pWindow, FromBytes(text)); });
}

void CQtWindowCalls::Batch(const std::function<void()>& fn) { OnWindowThread(fn); }

void CQtWindowCalls::ServeUntil(const std::function<bool()>& done, bool withMessages)
{
    for (;;) {
        unsigned seen = m_nCalls.load();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (withMessages) QCoreApplication::sendPostedEvents(this, MessageEventType());
        if (done()) break;
        // Sleep until a worker makes its next call, or a moment has passed
        // (a worker may end without one).
        std::unique_lock<std::mutex> lock(m_serveMutex);
        m_serveCond.wait_for(lock, std::chrono::milliseconds(2),
                             [&] { return m_nCalls.load() != seen; });
    }
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void CQtWindowCalls::customEvent(QEvent* event)
{
    if (event->type() != MessageEventType()) return;
    m_published.load(std::memory_order_acquire);
    auto* m = static_cast<CMessageEvent*>(event);
    if (m_onMessage) m_onMessage(m->msg, m->wParam, m->lParam);
}
