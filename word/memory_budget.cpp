#include "word/memory_budget.h"

#include "word/docx.h"

namespace orvanta::word {

MemoryBudget& MemoryBudget::Process() {
    static MemoryBudget budget(Limits{}.maxTotalSize);
    return budget;
}

std::uint64_t MemoryBudget::Capacity() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capacity;
}

std::uint64_t MemoryBudget::InUse() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inUse;
}

int MemoryBudget::WaitingHolders() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitingHolders;
}

void MemoryBudget::SetCapacity(std::uint64_t capacity) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_capacity = capacity;
    }
    m_released.notify_all();
}

bool BudgetShare::Take(std::uint64_t bytes) {
    if (bytes == 0) return true;
    MemoryBudget& b = *m_budget;
    std::unique_lock<std::mutex> lock(b.m_mutex);
    bool waiting = false;
    auto stopWaiting = [&] {
        if (waiting && m_held > 0) --b.m_waitingHolders;
        waiting = false;
    };
    for (;;) {
        if (m_held + bytes > b.m_capacity) {
            stopWaiting();
            return false;
        }
        if (b.m_inUse + bytes <= b.m_capacity) {
            stopWaiting();
            if (m_held == 0) ++b.m_holders;
            m_held += bytes;
            b.m_inUse += bytes;
            return true;
        }
        // Others hold the rest. Waiting is safe while one of them still reads (it will give
        // back when it ends); when all of them wait too, a holder that waited as well would
        // close the circle.
        const int mine = m_held > 0 ? 1 : 0;
        const int othersReading = b.m_holders - mine - (b.m_waitingHolders - (waiting ? mine : 0));
        if (othersReading <= 0 && m_held > 0) {
            stopWaiting();
            return false;
        }
        if (!waiting && m_held > 0) ++b.m_waitingHolders;
        waiting = true;
        b.m_released.wait(lock);
    }
}

void BudgetShare::Release() {
    if (m_held == 0) return;
    {
        std::lock_guard<std::mutex> lock(m_budget->m_mutex);
        m_budget->m_inUse -= m_held;
        --m_budget->m_holders;
        m_held = 0;
    }
    m_budget->m_released.notify_all();
}

}  // namespace orvanta::word
