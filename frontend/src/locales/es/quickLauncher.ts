export default {
  title: "Lanzador rápido"
};
