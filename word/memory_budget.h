// One budget for the bytes a process's package readers hold decompressed at once (with the
// XML parser's copy of a main part). Each reader is capped on its own (Limits); the budget
// makes the caps of readers working side by side (orvanta-check --jobs, the search service's
// indexing) one cap for the whole process, so a zip bomb per job costs no more than one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvanta::word {

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t capacity) : m_capacity(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The process's budget: as much as one reader's whole-package cap.
    static MemoryBudget& Process();

    std::uint64_t Capacity() const;
    std::uint64_t InUse() const;
    // Shares that hold bytes and are waiting for more.
    int WaitingHolders() const;
    // For programs and tests that want a smaller (or larger) process budget.
    void SetCapacity(std::uint64_t capacity);

private:
    friend class BudgetShare;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::uint64_t m_capacity;
    std::uint64_t m_inUse = 0;
    int m_holders = 0;         // shares holding bytes
    int m_waitingHolders = 0;  // of them, those waiting for more
};

// One reader's share of a budget, given back when it goes.
class BudgetShare {
public:
    explicit BudgetShare(MemoryBudget& budget = MemoryBudget::Process()) : m_budget(&budget) {}
    ~BudgetShare() { Release(); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    // Takes `bytes` more. When the budget is spent by other readers this waits until they
    // give some back; it is refused (false) when this share alone would pass the budget, or
    // when every other holder is itself waiting (none of them could ever give back).
    bool Take(std::uint64_t bytes);
    void Release();
    std::uint64_t Held() const { return m_held; }

private:
    MemoryBudget* m_budget;
    std::uint64_t m_held = 0;
};

}  // namespace orvanta::word
