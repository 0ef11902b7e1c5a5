export default {
  title: "Settings",
  themeLight: "Light",
  themeDarkPurple: "Dark Purple",
  themeDark: "Dark",
  themeDarkBlue: "Dark Blue",
  themeDarkGreen: "Dark Green",
  themeDarkRed: "Dark Red",
  accentIndigo: "Indigo",
  accentBlue: "Blue",
  accentPurple: "Purple",
  accentGreen: "Green",
  accentOrange: "Orange"
};
