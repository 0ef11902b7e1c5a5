export default {
  close: "Cerrar",
  maximize: "Maximizar",
  minimize: "Minimizar"
};
