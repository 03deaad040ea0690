#pragma once
// A test's replacement of one process-wide seam (a procedure that shows a dialog or a box, a clock) for the
// life of an object: the constructor puts the replacement in, the destructor puts back what was there before,
// so a test never undoes a seam by hand and nested replacements unwind in order. Each seam declares its own
// class (TQZScoped...) beside the seam, defined where the seam's value lives. The program keeps the standard
// behaviour; it holds one only for a value it gives for its whole run (the application cursor's sink).
template <class T> class TQZScopedOverride {
  public:
    TQZScopedOverride(const TQZScopedOverride&) = delete;
    TQZScopedOverride& operator=(const TQZScopedOverride&) = delete;

  protected:
    TQZScopedOverride() = default;
    ~TQZScopedOverride() = default;
    T m_previous{};
};
