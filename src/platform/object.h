#pragma once
// The roots of the object model: TObject (anything with a class name and a
// virtual destructor) and TPersistent (an object whose state can be copied
// from another with Assign). Components, variant payloads and the data access
// classes derive from these.

#include <string>

namespace vorn {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  // The unqualified C++ class name of the dynamic type ("TComponent").
  virtual std::string ClassName() const;
};

class TPersistent : public TObject {
 public:
  // Copies the state of `source` into this object. The base asks the source
  // (AssignTo); a class that knows how to copy from a source overrides this and
  // calls the base for sources it does not know. Throws EConvertError
  // "Cannot assign a <source class> to a <this class>" when neither side knows how.
  virtual void Assign(const TPersistent& source);

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

}  // namespace vorn
