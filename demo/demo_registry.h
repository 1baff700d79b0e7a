#pragma once
// The demo registry: the tree of categories and demos the shell shows, and
// the supplementary projects that are only described. Each tree node carries
// a TDemo (name, folder, frame factory, kind, hint, description, and the
// frame once made). Nodes are numbered depth first,
// the root being 0: that number (the tree index) is what links and the
// history refer to.
//
// Ownership: TDemoTreeNodes owns its nodes and their demos; frames are
// widgets owned by the shell's demo panel.
// Thread: GUI thread.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_frame.h"

namespace vorn::demo {

using TFrameFactory = std::function<std::unique_ptr<TDemoFrame>()>;

enum class TDemoKind { dkFrame = 0, dkCategory = 1 };

struct TDemo {
  std::string Name;
  std::string Folder;  // defaults to Name
  std::string Hint;
  TDemoKind Kind = TDemoKind::dkFrame;
  int ImageIndex = 0;
  TFrameFactory FrameClass;
  std::string Description;  // a demo frame's row text on its category page
  // The frame while it exists (a child widget of the shell's demo panel).
  QPointer<TDemoFrame> Frame;
};

struct TDemoNode {
  std::string Text;
  int ImageIndex = 0;
  TDemoNode* Parent = nullptr;
  std::vector<std::unique_ptr<TDemoNode>> Children;
  std::unique_ptr<TDemo> Demo;
};

// The tree's node collection.
class TDemoTreeNodes {
 public:
  TDemoNode& AddChild(TDemoNode* parent, const std::string& text, int image);
  TDemoNode* Root() const { return root_.get(); }
  // Depth first, root 0; nullptr / -1 when out of range or unknown.
  TDemoNode* Item(int index) const;
  int IndexOf(const TDemoNode* node) const;
  int Count() const;
  // Every node, depth first.
  std::vector<TDemoNode*> All() const;

 private:
  std::unique_ptr<TDemoNode> root_;
};

struct TSupplementary {
  std::string Category, Name, Description;
  // "..\<category>\<name>", the link target.
  std::string Target() const { return "..\\" + Category + "\\" + Name; }
};

class TDemos {
 public:
  // Throws "TreeNodes should be set" without a node collection.
  explicit TDemos(TDemoTreeNodes* nodes);
  ~TDemos();

  // A category: the first one becomes the root.
  TDemo& AddCategory(const std::string& name);
  // A demo frame under `category` (matched by name); "DemoCategory is wrong"
  // when there is none. An empty folder means the name.
  TDemo& AddDemo(const std::string& name, const std::string& hint, const std::string& folder, int image,
                 TFrameFactory frameClass, const std::string& category, const std::string& description);
  void AddSupplementary(const std::string& category, const std::string& name, const std::string& description);

  TDemoTreeNodes& Nodes() const { return *nodes_; }
  TDemo* DemoAt(int index) const;
  const std::vector<TSupplementary>& Supplementary() const { return supplementary_; }
  // The registered link targets of supplementary projects.
  bool IsSupplementaryTarget(const std::string& target) const;

  // The category page of `category` (the root: every category, then the
  // supplementary projects).
  std::string CategoryHtml(const TDemoNode& category) const;
  // A category's table rows, one per demo frame under it.
  std::string CategoryRows(const TDemoNode& category) const;

 private:
  TDemoTreeNodes* nodes_;
  std::vector<TSupplementary> supplementary_;
};

// The registration the shell makes: the categories, every demo frame in its
// order and the supplementary projects. `frame` makes the frame of a demo
// by name.
void RegisterDemos(TDemos& demos, const std::function<TFrameFactory(const std::string& name)>& frame);

}  // namespace vorn::demo
