// The object model: class descriptors (class references with a factory and
// class-level operations), the common root TObject, and the construction and
// destruction protocol that lets constructors and destructors reach the most
// derived class.
//
// - Every class has one descriptor, a constant-initialised static member
//   `Class` (its name, its parent's descriptor, for concrete classes a
//   factory), and overrides ClassType() to return it. OSTRIX_CLASS does both.
// - Objects are created by a descriptor's Create or by CreateObject<T>(...):
//   the object is constructed, then AfterConstruction() runs on the complete
//   object, so virtual calls there reach the most derived class.
// - Objects are owned by TObjectPtr<T>: before delete it calls
//   BeforeDestruction() on the still complete object.
//
// A family with a virtual constructor and a class-level operation:
//
//   class TShape;
//   // The family's class reference: factory arguments and class-level ops.
//   class TShapeClass : public TClassOf<TShape, double> {
//   public:
//     using TClassOf::TClassOf;
//     virtual int Corners() const { return 0; }
//   };
//
//   class TShape : public TObject {
//   public:
//     OSTRIX_CLASS(TShape, TObject, TShapeClass)   // abstract: Create raises
//     explicit TShape(double size) : Size(size) {}
//     void AfterConstruction() override { Area = ComputeArea(); }
//     virtual double ComputeArea() const = 0;
//     double Size, Area = 0;
//   };
//
//   // Descriptor type of TSquare: overrides the class op. A descendant of
//   // TSquare inherits the override with TClassImpl<TDescendant, TSquareClass>.
//   class TSquare;
//   class TSquareClass : public TClassImpl<TSquare, TShapeClass> {
//   public:
//     using TClassImpl::TClassImpl;
//     int Corners() const override { return 4; }
//   };
//   class TSquare : public TShape {
//   public:
//     OSTRIX_CLASS(TSquare, TShape, TSquareClass)
//     using TShape::TShape;
//     double ComputeArea() const override { return Size * Size; }
//   };
//
//   const TShapeClass& cls = TSquare::Class;       // a class reference
//   TObjectPtr<TShape> s = cls.Create(2.0);        // s->Area == 4
//   cls.Corners();                                 // 4
//   s->ClassType().Corners();                      // 4, through the object
//   IsObjectOfClassName(s.get(), "TShape");        // true
//
//   // A class whose descriptor adds nothing names TClassImpl directly:
//   class TCircle : public TShape {
//   public:
//     OSTRIX_CLASS(TCircle, TShape, TClassImpl<TCircle, TShapeClass>)
//     ...
//   };
//
// Descriptors are constexpr: they need no start-up code.
#pragma once

#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

namespace ostrix {

class TObject;

// Descriptor of a class: its name and its parent's descriptor.
class TClassDesc {
public:
  constexpr TClassDesc(std::string_view name, const TClassDesc* parent) : name_(name), parent_(parent) {}
  TClassDesc(const TClassDesc&) = delete;
  TClassDesc& operator=(const TClassDesc&) = delete;

  constexpr std::string_view ClassName() const { return name_; }
  constexpr const TClassDesc* ClassParent() const { return parent_; }
  // True when this is ancestor or one of its descendants.
  constexpr bool InheritsFrom(const TClassDesc& ancestor) const {
    for (const TClassDesc* c = this; c; c = c->parent_)
      if (c == &ancestor) return true;
    return false;
  }
  // The same test by class name, compared case-sensitively.
  constexpr bool InheritsFromName(std::string_view name) const {
    for (const TClassDesc* c = this; c; c = c->parent_)
      if (c->name_ == name) return true;
    return false;
  }

private:
  std::string_view name_;
  const TClassDesc* parent_;
};

// Calls BeforeDestruction, then deletes. An exception escaping
// BeforeDestruction is dropped: destruction cannot fail.
struct ObjectDeleter {
  void operator()(TObject* obj) const noexcept;
};

template <class T>
using TObjectPtr = std::unique_ptr<T, ObjectDeleter>;

// The root of every class that uses the construction protocol.
class TObject {
public:
  static constexpr TClassDesc Class{"TObject", nullptr};

  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // Runs once the object is completely constructed (see CreateObject).
  virtual void AfterConstruction() {}
  // Runs before the object is deleted by its owner (see ObjectDeleter).
  virtual void BeforeDestruction() {}

  virtual const TClassDesc& ClassType() const { return Class; }
  std::string_view ClassName() const { return ClassType().ClassName(); }
  bool InheritsFrom(const TClassDesc& ancestor) const { return ClassType().InheritsFrom(ancestor); }
};

inline void ObjectDeleter::operator()(TObject* obj) const noexcept {
  if (!obj) return;
  try {
    obj->BeforeDestruction();
  } catch (...) {
  }
  delete obj;
}

// Takes ownership of a newly constructed object and runs AfterConstruction.
// When AfterConstruction raises, the object is destroyed through its owner.
template <class T>
TObjectPtr<T> Constructed(T* obj) {
  TObjectPtr<T> owner(obj);
  if (owner) owner->AfterConstruction();
  return owner;
}

template <class T, class... Args>
TObjectPtr<T> CreateObject(Args&&... args) {
  return Constructed(new T(std::forward<Args>(args)...));
}

// Descriptor of a family rooted at Base whose constructors take Args: the
// family's class reference. Create is the virtual constructor; a family adds
// its class-level operations as virtual functions of a class derived from it.
// Used as is, it describes an abstract class: Create raises.
template <class Base, class... Args>
class TClassOf : public TClassDesc {
public:
  using BaseType = Base;
  using ArgsTuple = std::tuple<Args...>;
  using TClassDesc::TClassDesc;

  TObjectPtr<Base> Create(Args... args) const { return Constructed(NewInstance(std::forward<Args>(args)...)); }
  bool IsAbstract() const { return !HasFactory(); }

protected:
  // The factory behind Create, which takes the new object over at once.
  virtual Base* NewInstance(Args...) const;
  virtual bool HasFactory() const { return false; }
};

[[noreturn]] void RaiseAbstractClass(std::string_view className);

template <class Base, class... Args>
Base* TClassOf<Base, Args...>::NewInstance(Args...) const {
  RaiseAbstractClass(ClassName());
}

// Descriptor of the concrete class T in the family of Desc (a TClassOf or a
// descriptor type derived from one): its factory constructs a T.
template <class T, class Desc, class ArgsTuple = typename Desc::ArgsTuple>
class TClassImpl;

template <class T, class Desc, class... Args>
class TClassImpl<T, Desc, std::tuple<Args...>> : public Desc {
public:
  using Desc::Desc;

protected:
  typename Desc::BaseType* NewInstance(Args... args) const override { return new T(std::forward<Args>(args)...); }
  bool HasFactory() const override { return true; }
};

// False for no object; otherwise true when the object's class or one of its
// ancestors has exactly that name (case-sensitive).
inline bool IsObjectOfClassName(const TObject* obj, std::string_view name) {
  return obj != nullptr && obj->ClassType().InheritsFromName(name);
}

}  // namespace ostrix

// Declares, inside class T derived from Parent, its descriptor `Class` of
// the descriptor type given last, and the ClassType override returning it.
// The descriptor type is TClassImpl<T, FamilyDesc> (or a type derived from
// one) for a class that can be created, the family's TClassOf type for an
// abstract family root, and TClassDesc for a class outside any family.
#define OSTRIX_CLASS(T, Parent, ...)                                      \
  static constexpr __VA_ARGS__ Class{#T, &Parent::Class};                 \
  const __VA_ARGS__& ClassType() const override { return Class; }
