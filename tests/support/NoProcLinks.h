// While one lives, a link made through /proc/self/fd fails in this process
// with ENOENT, as where /proc belongs to another namespace. A program that
// links this has linkat() interposed; it goes to the real call otherwise.
#pragma once

class CNoProcLinks {
public:
    CNoProcLinks();
    ~CNoProcLinks();
    CNoProcLinks(const CNoProcLinks&) = delete;
    CNoProcLinks& operator=(const CNoProcLinks&) = delete;
};
