// How the core reaches a window without knowing its toolkit: set and get a
// control's text by control ID, drive a progress bar, post a message, show a
// message box. A call made from a worker thread is carried out by the
// window's own thread and returns after it has been handled, so updates
// appear in the order they were made; posts are queued and never waited for.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/String.h"
#include "platform/Types.h"

class IWindowCalls {
public:
    virtual ~IWindowCalls() = default;

    virtual void SetDlgItemText(int id, const CString& text) = 0;
    virtual CString GetDlgItemText(int id) = 0;
    // The range packs the low bound in the lower and the high bound in the
    // upper 16 bits.
    virtual void SetProgressRange(int id, std::uint32_t packedRange) = 0;
    virtual void SetProgressStep(int id, int step) = 0;
    virtual void SetProgressPos(int id, int pos) = 0;
    virtual void PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam) = 0;
    // Posts msg with a text: the window's handler gets wParam 0 and in
    // lParam a const CString* to a copy of text, valid while it handles the
    // message. The copy goes with the message, handled or thrown away, so
    // nobody has to free it. A window that shows no such texts drops them.
    virtual void PostText(unsigned msg, const CString& text)
    {
        (void)msg;
        (void)text;
    }
    // A modal box with an OK button; returns once the user has closed it.
    virtual void MessageBox(const CString& text) = 0;
    // Runs fn, whose calls then reach the window in one hop where crossing
    // threads is costly; the calls inside keep their order.
    virtual void Batch(const std::function<void()>& fn) { fn(); }
};
