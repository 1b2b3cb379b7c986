#ifndef SIMNOISE_H
#define SIMNOISE_H

#include <QtGlobal>

// A small seeded generator (splitmix64) for the modules' measurement noise:
// the same seed gives the same sequence on every platform and every run.
class SimNoise
{
public:
    explicit SimNoise(quint64 seed) : state(seed) {}

    quint64 next()
    {
        state += 0x9E3779B97F4A7C15ULL;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

    // Uniform in [-1, 1).
    double symmetric() { return 2.0 * unit() - 1.0; }

    // Roughly normal with standard deviation 1 (sum of four uniforms).
    double gaussian()
    {
        constexpr double sumScale = 1.7320508075688772; // sqrt(12 / 4)
        double sum = 0.0;
        for (int i = 0; i < 4; ++i)
            sum += unit();
        return (sum - 2.0) * sumScale;
    }

    // The starting state of a module's generator: the run's seed and the
    // module's bus address, so that two modules of one run differ.
    static quint64 moduleSeed(quint32 seed, quint8 address)
    {
        return (static_cast<quint64>(seed) << 8) ^ address ^ 0x5A52u;
    }

private:
    quint64 state;
};

#endif // SIMNOISE_H
