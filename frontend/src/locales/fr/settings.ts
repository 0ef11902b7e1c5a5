export default {
  title: "Paramètres",
  themeLight: "Clair",
  themeDarkPurple: "Violet sombre",
  themeDark: "Sombre",
  themeDarkBlue: "Bleu sombre",
  themeDarkGreen: "Vert sombre",
  themeDarkRed: "Rouge sombre",
  accentIndigo: "Indigo",
  accentBlue: "Bleu",
  accentPurple: "Violet",
  accentGreen: "Vert",
  accentOrange: "Orange"
};
