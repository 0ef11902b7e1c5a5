export default {
  title: "設定",
  themeLight: "ライト",
  themeDarkPurple: "ダークパープル",
  themeDark: "ダーク",
  themeDarkBlue: "ダークブルー",
  themeDarkGreen: "ダークグリーン",
  themeDarkRed: "ダークレッド",
  accentIndigo: "インディゴ",
  accentBlue: "ブルー",
  accentPurple: "パープル",
  accentGreen: "グリーン",
  accentOrange: "オレンジ"
};
