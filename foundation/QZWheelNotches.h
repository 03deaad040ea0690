#pragma once
// The wheel's turns in whole notches. A wheel reports eighths of a degree, 120 a notch; a high-resolution
// wheel (or a touchpad) sends parts of a notch, each of which alone would move a view by nothing or by a
// whole step.

// The wheel delta of one notch.
inline constexpr int kQZWheelNotch = 120;

class TQZWheelNotches {
  public:
    // Adds a wheel delta (0: a turn of another axis, which changes nothing) and returns the delta of the
    // whole notches completed so far (a multiple of kQZWheelNotch; 0 when none is); the rest waits for the
    // next parts. A turn the other way starts afresh.
    int Add(int delta) {
        if (m_rest != 0 && delta != 0 && (m_rest > 0) != (delta > 0)) m_rest = 0;
        m_rest += delta;
        const int whole = m_rest / kQZWheelNotch * kQZWheelNotch;
        m_rest -= whole;
        return whole;
    }

  private:
    int m_rest = 0;
};
