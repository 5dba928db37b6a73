// A window for the core's tests: controls are a map from control ID to
// text, bars keep their range, step and position, posted messages and
// message boxes are recorded, and every call is logged in order. Safe to
// call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "display/WindowCalls.h"

class CTestWindow : public IWindowCalls {
public:
    struct Bar {
        std::uint32_t range = 0;
        int step = 0;
        int pos = 0;
    };
    struct Posted {
        unsigned msg;
        WPARAM wParam;
        LPARAM lParam;
    };

    void SetDlgItemText(int id, const CString& text) override;
    CString GetDlgItemText(int id) override;
    void SetProgressRange(int id, std::uint32_t packedRange) override;
    void SetProgressStep(int id, int step) override;
    void SetProgressPos(int id, int pos) override;
    void PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam) override;
    void PostText(unsigned msg, const CString& text) override;
    void MessageBox(const CString& text) override;

    std::string Text(int id);
    Bar BarOf(int id);
    std::vector<Posted> PostedMessages();
    // The texts posted with msg, in order.
    std::vector<std::string> PostedTexts(unsigned msg);
    std::vector<std::string> MessageBoxes();
    std::vector<std::string> Log();  // "text <id> <text>", "range <id> <n>", ...
    // Every text control <id> was given, in order.
    std::vector<std::string> TextsOf(int id);
    // Waits until msg has been posted count times; false on time-out.
    bool WaitForPosted(unsigned msg, std::size_t count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::size_t CountPosted(unsigned msg);
    void Clear();  // forgets every text, bar, post and box

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<int, std::string> m_texts;
    std::map<int, Bar> m_bars;
    std::vector<Posted> m_posted;
    std::vector<std::pair<unsigned, std::string>> m_postedTexts;
    std::vector<std::string> m_boxes;
    std::vector<std::string> m_log;
};
