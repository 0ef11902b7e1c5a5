export default {
  title: "Einstellungen",
  themeLight: "Hell",
  themeDarkPurple: "Dunkelviolett",
  themeDark: "Dunkel",
  themeDarkBlue: "Dunkelblau",
  themeDarkGreen: "Dunkelgrün",
  themeDarkRed: "Dunkelrot",
  accentIndigo: "Indigo",
  accentBlue: "Blau",
  accentPurple: "Violett",
  accentGreen: "Grün",
  accentOrange: "Orange"
};
