export default {
  title: "Configuración",
  themeLight: "Claro",
  themeDarkPurple: "Morado oscuro",
  themeDark: "Oscuro",
  themeDarkBlue: "Azul oscuro",
  themeDarkGreen: "Verde oscuro",
  themeDarkRed: "Rojo oscuro",
  accentIndigo: "Índigo",
  accentBlue: "Azul",
  accentPurple: "Morado",
  accentGreen: "Verde",
  accentOrange: "Naranja"
};
