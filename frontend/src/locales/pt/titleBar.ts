export default {
  close: "Fechar",
  maximize: "Maximizar",
  minimize: "Minimizar"
};
