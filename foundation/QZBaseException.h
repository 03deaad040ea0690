#pragma once
// The root of the program's exception classes. Every class carries its own name, so that
// logs and dumps can say "EQZDataException: ..." the way the rest of the system expects.
#include <exception>
#include <string>

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& Message() const noexcept { return m_message; }
    void SetMessage(std::string message) { m_message = std::move(message); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

  protected:
    std::string m_message;
};

// Declares an exception class that only differs from its base by its name.
#define QZ_EXCEPTION_CLASS(Name, Base)                                                                       \
    class Name : public Base {                                                                               \
      public:                                                                                                \
        using Base::Base;                                                                                    \
        const char* ClassName() const noexcept override { return #Name; }                                    \
    };

QZ_EXCEPTION_CLASS(EConvertError, Exception)
QZ_EXCEPTION_CLASS(EListError, Exception)
QZ_EXCEPTION_CLASS(EOutOfMemory, Exception)
QZ_EXCEPTION_CLASS(EStreamError, Exception)
QZ_EXCEPTION_CLASS(EOSError, Exception)

// The class name of any exception: ClassName() for ours, the demangled type name otherwise.
std::string ExceptionClassName(const std::exception& e);
