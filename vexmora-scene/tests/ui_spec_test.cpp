#include <gtest/gtest.h>

#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_spec.hpp"

using namespace vexmora_scene;
using vexmora_ui::ElementSpec;
using vexmora_ui::UiLayer;

TEST(UiSpec, ElementKeepsEveryFieldAsWritten) {
  auto spec = ron::from_str<ElementSpec>(
      "ElementSpec(size: (Fixed(120.0), Pct(0.5)), visible: false, group: \"tabs\", Visible: true,\n"
      " shape: Some((fill: (1.0, 1.0, 1.0, 1.0), border_color: (0.0, 0.0, 0.0, 1.0))),\n"
      " text: Some((text: \"Play\", size: 18.0)), order: 3, nav: [Up(\"a\")], colour: 5)");
  ASSERT_TRUE(spec) << spec.error().to_string();
  EXPECT_FALSE(spec->visible);
  EXPECT_EQ(spec->group, "tabs");
  EXPECT_EQ(spec->size.first, Size::fixed(120.0f));
  EXPECT_EQ(spec->size.second, Size::pct(0.5f));
  ASSERT_TRUE(spec->shape);
  EXPECT_EQ(spec->shape->fill[0], 1.0f);
  EXPECT_TRUE(spec->text.present());
  EXPECT_TRUE(spec->order.present());
  EXPECT_FALSE(spec->image.present());

  // Written back and read again, nothing changes.
  const std::string text = ron::to_string(*spec);
  auto again = ron::from_str<ElementSpec>(text);
  ASSERT_TRUE(again) << again.error().to_string() << "\n" << text;
  EXPECT_EQ(*again, *spec);

  auto empty = ron::from_str<ElementSpec>("()");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->visible);
  EXPECT_EQ(ron::to_string(*empty), "()");
}

TEST(UiSpec, LayerKeepsItsKeysAndSkipsOthers) {
  auto layer = ron::from_str<UiLayer>("(design_height: 720.0, z: -2, match_width: 1.0, space: World, enabled: true)");
  ASSERT_TRUE(layer) << layer.error().to_string();
  EXPECT_TRUE(layer->design_height.present());
  EXPECT_EQ(layer->design_height.value().number, 720.0);
  EXPECT_EQ(layer->z.value().number, -2.0);
  EXPECT_FALSE(layer->match_wh.present());
  EXPECT_EQ(layer->space.value().text, "World");
  auto again = ron::from_str<UiLayer>(ron::to_string(*layer));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *layer);
}

TEST(UiSpec, Errors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(size: (Fit))", "Expected a tuple of size 2 but found one element instead"},
      {"(group: \"a\", group: \"b\")", "Unexpected duplicate field `group` in `ElementSpec`"},
      {"(order: 1, order: 2)", "`order` in `ElementSpec`"},
      {"(text: [1, 2)", "1:"},
      {"Element()", "`ElementSpec`"},
  };
  for (const auto& [text, want] : cases) {
    auto r = ron::from_str<ElementSpec>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().to_string().find(want), std::string::npos) << text << " -> " << r.error().to_string();
  }
  auto dup = ron::from_str<UiLayer>("(z: 1, z: 2)");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().to_string().find("`z` in `UiLayer`"), std::string::npos) << dup.error().to_string();
}
