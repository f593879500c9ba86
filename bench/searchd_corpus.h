// The generated corpus of the search service's benchmarks: pseudo-words with Zipf-like
// frequencies, and the checker-like query mix of the front benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvanta::searchd::bench {

// Pseudo-words over 3,000 CJK characters with Zipf-like frequencies, so that trigram
// document frequencies look like those of real text: a few very common, most rare.
class TextGenerator {
public:
    explicit TextGenerator(std::uint64_t seed) : m_rng(seed) {
        std::uniform_int_distribution<int> ch(0, 2999);
        std::uniform_int_distribution<int> len(1, 4);
        for (int i = 0; i < 20000; ++i) {
            std::u32string w;
            const int n = len(m_rng);
            for (int k = 0; k < n; ++k) w.push_back(U'\u4E00' + static_cast<char32_t>(ch(m_rng)));
            m_words.push_back(w);
        }
        double total = 0;
        for (int i = 0; i < 20000; ++i) {
            total += 1.0 / (i + 10);
            m_cumulative.push_back(total);
        }
    }
    std::u32string Passage(std::size_t chars) {
        static const char32_t kPunct[] = {U'，', U'，', U'。', U'；', U'、'};
        std::u32string p;
        std::uniform_real_distribution<double> pick(0, m_cumulative.back());
        int sinceMark = 0;
        while (p.size() < chars) {
            const auto at = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), pick(m_rng));
            p += m_words[static_cast<size_t>(at - m_cumulative.begin())];
            if (++sinceMark > 6 && m_rng() % 4 == 0) {
                p.push_back(kPunct[m_rng() % 5]);
                sinceMark = 0;
            }
        }
        p.push_back(U'。');
        return p;
    }
    // Text of the 40 most frequent words only.
    std::u32string Common(std::size_t chars) {
        std::u32string p;
        while (p.size() < chars) p += m_words[m_rng() % 40];
        p.resize(chars);
        return p;
    }
    std::mt19937_64& rng() { return m_rng; }

private:
    std::mt19937_64 m_rng;
    std::vector<std::u32string> m_words;
    std::vector<double> m_cumulative;
};

// The mix a checker sends: 60 % copied stretches of 20 to 56 characters, 30 % copies with a
// few characters changed, 10 % text that is not in the corpus. kind: 0 copied, 1 edited,
// 2 not in the corpus.
inline std::u32string QueryPiece(const std::vector<std::u32string>& sample, std::mt19937_64& rng,
                                 int* kind) {
    const std::u32string& p = sample[rng() % sample.size()];
    const size_t len = std::min<size_t>(p.size(), 20 + rng() % 37);
    const size_t at = rng() % (p.size() - len + 1);
    std::u32string piece = p.substr(at, len);
    const int r = static_cast<int>(rng() % 10);
    if (r >= 6 && r < 9) {
        for (int e = 0; e < 3; ++e)
            piece[rng() % piece.size()] = U'\u9F00' + static_cast<char32_t>(rng() % 100);
        *kind = 1;
    } else if (r == 9) {
        piece = TextGenerator(rng()).Passage(len);
        for (char32_t& c : piece) c = U'\u9F00' + (c % 150);  // outside the corpus alphabet
        *kind = 2;
    } else {
        *kind = 0;
    }
    return piece;
}

}  // namespace orvanta::searchd::bench
