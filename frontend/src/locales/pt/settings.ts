export default {
  title: "Configurações",
  themeLight: "Claro",
  themeDarkPurple: "Roxo escuro",
  themeDark: "Escuro",
  themeDarkBlue: "Azul escuro",
  themeDarkGreen: "Verde escuro",
  themeDarkRed: "Vermelho escuro",
  accentIndigo: "Índigo",
  accentBlue: "Azul",
  accentPurple: "Roxo",
  accentGreen: "Verde",
  accentOrange: "Laranja"
};
