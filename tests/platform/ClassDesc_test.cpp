/*
 * Checks class descriptors, objects that stand for a class at run time, create its instances and
 * carry virtual methods of the class itself. A small family of shapes writes to a shared log from
 * its hooks and destructors, and the tests compare that log to prove the order of construction and
 * destruction.
 */
#include "platform/ClassDesc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

namespace ostrix {
namespace {

// Shared by the tests, and objects of other tests write to it too, so a test that compares it
// clears it first.
std::vector<std::string> g_log;

// The descriptor names the class and the class names its descriptor, so one must be declared
// ahead.
class TShape;
// The double is the constructor argument that Create takes.
class TShapeClass : public TClassOf<TShape, double> {
public:
  using TClassOf::TClassOf;
  virtual int Corners() const { return 0; }
};

class TShape : public TObject {
public:
  OSTRIX_CLASS(TShape, TObject, TShapeClass)
  explicit TShape(double size) : Size(size) {}
  ~TShape() override { g_log.push_back("~TShape"); }
  // Runs once the constructors are done. Called from the TShape constructor, ComputeArea would
  // still be pure virtual.
  void AfterConstruction() override {
    Area = ComputeArea();  // reaches the most derived class
    g_log.push_back("After:" + std::string(ClassName()));
  }
  // The object is still whole here, so Describe gives "square"; in ~TShape it would give "shape".
  void BeforeDestruction() override { g_log.push_back("Before:" + Describe()); }
  virtual double ComputeArea() const = 0;
  virtual std::string Describe() const { return "shape"; }
  double Size;
  double Area = 0;
};

class TSquare;
class TSquareClass : public TClassImpl<TSquare, TShapeClass> {
public:
  using TClassImpl::TClassImpl;
  int Corners() const override { return 4; }
};

class TSquare : public TShape {
public:
  OSTRIX_CLASS(TSquare, TShape, TSquareClass)
  using TShape::TShape;
  ~TSquare() override { g_log.push_back("~TSquare"); }
  double ComputeArea() const override { return Size * Size; }
  std::string Describe() const override { return "square"; }
};

// Keeps the class operation of its parent's descriptor.
class TTile : public TSquare {
public:
  // Building on TSquareClass brings Corners() == 4 along; TCircle builds on TShapeClass and gets
  // 0.
  OSTRIX_CLASS(TTile, TSquare, TClassImpl<TTile, TSquareClass>)
  using TSquare::TSquare;
  double ComputeArea() const override {
    // AfterConstruction calls this, so the exception leaves Create after the constructors have
    // finished.
    if (Size < 0) throw std::runtime_error("negative tile");
    return 2 * Size * Size;
  }
};

class TCircle : public TShape {
public:
  OSTRIX_CLASS(TCircle, TShape, TClassImpl<TCircle, TShapeClass>)
  using TShape::TShape;
  double ComputeArea() const override { return 3 * Size * Size; }
};

// Evaluated by the compiler, so the parent link does not depend on start-up order.
static_assert(TTile::Class.ClassParent() == &TSquare::Class);

TEST(ClassDesc, FactoryRunsAfterConstructionOfMostDerivedClass) {
  g_log.clear();
  const TShapeClass& cls = TSquare::Class;
  TObjectPtr<TShape> s = cls.Create(3.0);
  EXPECT_EQ(s->Area, 9.0);
  EXPECT_EQ(s->ClassName(), "TSquare");
  EXPECT_EQ(g_log, (std::vector<std::string>{"After:TSquare"}));

  // Class-level operations, through the class reference and through the object.
  EXPECT_EQ(cls.Corners(), 4);
  EXPECT_EQ(s->ClassType().Corners(), 4);
  const TShapeClass& tile = TTile::Class;
  EXPECT_EQ(tile.Corners(), 4);
  EXPECT_EQ(TCircle::Class.Corners(), 0);
  EXPECT_EQ(tile.Create(1.0)->Area, 2.0);

  // Creating by static type runs AfterConstruction as well, or Area would still be 0.
  TObjectPtr<TShape> plain = CreateObject<TCircle>(1.0);
  EXPECT_EQ(plain->Area, 3.0);
}

TEST(ClassDesc, OwnerRunsBeforeDestructionWhileObjectIsComplete) {
  g_log.clear();
  {
    TObjectPtr<TShape> s = TSquare::Class.Create(1.0);
  }
  EXPECT_EQ(g_log, (std::vector<std::string>{"After:TSquare", "Before:square", "~TSquare", "~TShape"}));
}

TEST(ClassDesc, FailedAfterConstructionDestroysTheObject) {
  g_log.clear();
  EXPECT_THROW(TTile::Class.Create(-1.0), std::runtime_error);
  // No "After:" entry, as ComputeArea throws before it is logged. BeforeDestruction still runs,
  // and says "square" because TTile has no Describe of its own.
  EXPECT_EQ(g_log, (std::vector<std::string>{"Before:square", "~TSquare", "~TShape"}));
}

TEST(ClassDesc, AbstractClassCannotBeCreated) {
  EXPECT_TRUE(TShape::Class.IsAbstract());
  EXPECT_FALSE(TSquare::Class.IsAbstract());
  try {
    // This compiles, since the abstract class has a descriptor like the others; the refusal comes
    // at run time.
    TShape::Class.Create(1.0);
    FAIL() << "no exception";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Cannot create an instance of abstract class TShape");
  }
}

TEST(ClassDesc, IsObjectOfClassNameWalksTheChain) {
  TObjectPtr<TShape> t = TTile::Class.Create(1.0);
  for (const char* name : {"TTile", "TSquare", "TShape", "TObject"}) EXPECT_TRUE(IsObjectOfClassName(t.get(), name)) << name;
  // Names must match exactly, including case and trailing blanks.
  for (const char* name : {"TCircle", "ttile", "TTile ", ""}) EXPECT_FALSE(IsObjectOfClassName(t.get(), name)) << name;
  EXPECT_FALSE(IsObjectOfClassName(nullptr, "TObject"));
  EXPECT_TRUE(t->InheritsFrom(TSquare::Class));
  EXPECT_TRUE(TTile::Class.InheritsFrom(TObject::Class));
  EXPECT_FALSE(TCircle::Class.InheritsFrom(TSquare::Class));
  EXPECT_FALSE(t->InheritsFrom(TCircle::Class));
}

}  // namespace
}  // namespace ostrix
