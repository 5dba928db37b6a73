// The window calls on Qt: the core's way into a dialog built from a
// template. A call from another thread runs on the window's thread and
// returns after it (a blocking queued call); on the window's own thread it
// runs directly, since a blocking queued call from there would deadlock.
// Posted messages become events delivered in order to the message handler.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <map>

#include "display/WindowCalls.h"
#include "ui/DialogBuilder.h"

class CQtWindowCalls : public QObject, public IWindowCalls {
    Q_OBJECT
public:
    using Handler = std::function<void(unsigned msg, WPARAM wParam, LPARAM lParam)>;

    CQtWindowCalls(QWidget* window, const CDialogControls* controls, Handler onMessage);

    void SetDlgItemText(int id, const CString& text) override;
    CString GetDlgItemText(int id) override;
    void SetProgressRange(int id, std::uint32_t packedRange) override;
    void SetProgressStep(int id, int step) override;
    void SetProgressPos(int id, int pos) override;
    void PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam) override;
    void PostText(unsigned msg, const CString& text) override;
    void MessageBox(const CString& text) override;
    void Batch(const std::function<void()>& fn) override;

    // Runs the calls that other threads are waiting for, until done() holds:
    // a window that must wait for a worker keeps serving it meanwhile.
    // withMessages: posted messages are delivered as well (for a window that
    // waits, in its destructor, for a worker's last message).
    void ServeUntil(const std::function<bool()>& done, bool withMessages = false);

    static QEvent::Type MessageEventType();

protected:
    void customEvent(QEvent* event) override;

private:
    template <class F>
    void OnWindowThread(F&& f);
    void HoldRepaints();

    static constexpr int kRepaintMs = 40;
    bool m_bHolding = false;
    std::atomic<unsigned> m_published{0};  // calls and messages queued
    std::atomic<unsigned> m_nCalls{0};  // calls queued by workers
    std::mutex m_serveMutex;
    std::condition_variable m_serveCond;

    QPointer<QWidget> m_pWindow;
    const CDialogControls* m_pControls;
    Handler m_onMessage;
    std::map<int, CString> m_rawTexts;  // window thread only
};
