export default {
  browse: "Examinar",
  placeholder: "Una ruta por línea"
};
