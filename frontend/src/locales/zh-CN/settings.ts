export default {
  title: "设置",
  themeLight: "浅色",
  themeDarkPurple: "暗紫",
  themeDark: "深色",
  themeDarkBlue: "暗蓝",
  themeDarkGreen: "暗绿",
  themeDarkRed: "暗红",
  accentIndigo: "靛蓝",
  accentBlue: "蓝色",
  accentPurple: "紫色",
  accentGreen: "绿色",
  accentOrange: "橙色"
};
