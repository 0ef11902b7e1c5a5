export default {
  title: "Inicializador rápido"
};
